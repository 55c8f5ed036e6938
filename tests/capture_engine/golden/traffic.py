#!/usr/bin/env python3
"""The fixed traffic of make-captures.sh.

  traffic.py serve   in the far namespace: echoes UDP on port 4000 (IPv4 and
                     IPv6), takes UDP on 4002, and answers one TCP connection
                     on port 4001 with 1000 bytes
  traffic.py send    in the capturing namespace: echo requests, datagrams and the
                     connection, in a fixed order with fixed ports and payloads

Addresses and ports are the ones make-captures.sh sets up.
"""
import select
import socket
import sys
import time

FAR = "10.66.0.2"
NEAR = "10.66.0.1"
FAR_VLAN = "10.66.10.2"
NEAR_VLAN = "10.66.10.1"
FAR6 = "fd66::2"
FAR_MAC = bytes.fromhex("020000660002")
NEAR_MAC = bytes.fromhex("020000660001")
NEAR6 = "fd66::1"
GAP = 0.05  # seconds between steps, so each frame has its own time stamp
# From <linux/in.h>; Python names neither.
IP_MTU_DISCOVER = 10
IP_PMTUDISC_DONT = 0


def payload(size, seed):
    return bytes((seed + i) % 26 + ord("a") for i in range(size))


def serve():
    echo4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    echo4.bind(("0.0.0.0", 4000))
    echo6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    echo6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    echo6.bind(("::", 4000))
    sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sink.bind(("0.0.0.0", 4002))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((FAR, 4001))
    listener.listen(1)
    print("ready", flush=True)
    sockets = [echo4, echo6, sink, listener]
    while True:
        readable, _, _ = select.select(sockets, [], [])
        for s in readable:
            if s is listener:
                conn, _ = s.accept()
                got = 0
                while got < 500:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    got += len(chunk)
                conn.sendall(payload(1000, 7))
                conn.shutdown(socket.SHUT_WR)
                while conn.recv(4096):
                    pass
                conn.close()
            elif s is sink:
                s.recv(65536)
            else:
                data, peer = s.recvfrom(65536)
                s.sendto(data, peer)


def udp4(source, port, target, sizes, options=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((source, port))
    if options:
        s.setsockopt(socket.IPPROTO_IP, socket.IP_OPTIONS, options)
    for n, size in enumerate(sizes):
        s.sendto(payload(size, n), target)
        time.sleep(GAP)
    s.close()


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(int.from_bytes(data[i : i + 2], "big") for i in range(0, len(data), 2))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ping(target, count, size):
    """Echo requests with a fixed identifier; the far kernel answers them."""
    s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    s.settimeout(2)
    for seq in range(1, count + 1):
        body = (0x6B76).to_bytes(2, "big") + seq.to_bytes(2, "big") + payload(size, seq)
        head = b"\x08\x00"
        s.sendto(head + checksum(head + b"\0\0" + body).to_bytes(2, "big") + body, (target, 0))
        s.recv(65536)
        time.sleep(GAP)
    s.close()


def tagged(tags, size, seq):
    """One UDP datagram NEAR_VLAN:40004 -> FAR_VLAN:4000 in an Ethernet frame
    with the given 802.1Q/802.1ad tags, written straight onto veth0 (the far
    side does not take it: the frame is there to be captured)."""
    data = payload(size, seq)
    udp = (40004).to_bytes(2, "big") + (4000).to_bytes(2, "big")
    udp += (8 + size).to_bytes(2, "big") + b"\0\0" + data
    pseudo = socket.inet_aton(NEAR_VLAN) + socket.inet_aton(FAR_VLAN) + b"\0\x11"
    pseudo += (8 + size).to_bytes(2, "big")
    udp = udp[:6] + checksum(pseudo + udp).to_bytes(2, "big") + udp[8:]
    ip = b"\x45\x00" + (20 + len(udp)).to_bytes(2, "big") + (0x6B00 + seq).to_bytes(2, "big")
    ip += b"\x40\x00\x40\x11\0\0" + socket.inet_aton(NEAR_VLAN) + socket.inet_aton(FAR_VLAN)
    ip = ip[:10] + checksum(ip).to_bytes(2, "big") + ip[12:]
    frame = FAR_MAC + NEAR_MAC + tags + b"\x08\x00" + ip + udp
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    s.bind(("veth0", 0))
    s.send(frame)
    s.close()
    time.sleep(GAP)


def send():
    # ICMP echo, answered.
    ping(FAR, 2, 56)
    # UDP, echoed back: three datagrams each way.
    udp4(NEAR, 40001, (FAR, 4000), [100, 200, 300])
    # TCP: 500 bytes out, 1000 back, then both sides close.
    t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    t.bind((NEAR, 40002))
    t.connect((FAR, 4001))
    t.sendall(payload(500, 3))
    t.shutdown(socket.SHUT_WR)
    while t.recv(4096):
        pass
    t.close()
    # A quiet spell: the capture spans more than a second, and a short idle
    # time ages the flows above before the rest arrives.
    time.sleep(1.5)
    # One UDP datagram of 1400 bytes over the 1280-byte link: two fragments.
    f = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    f.setsockopt(socket.IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_DONT)
    f.bind((NEAR, 40003))
    f.sendto(payload(1400, 5), (FAR, 4002))
    f.close()
    time.sleep(GAP)
    # A datagram whose IPv4 header carries options (three no-ops and an end).
    udp4(NEAR, 40007, (FAR, 4002), [40], options=b"\x01\x01\x01\x00")
    # VLAN-tagged frames: one tag (VLAN 10), then two (service VLAN 20 outside
    # customer VLAN 10).
    tagged(b"\x81\x00\x00\x0a", 64, 0)
    tagged(b"\x88\xa8\x00\x14\x81\x00\x00\x0a", 64, 1)
    # IPv6: one datagram, echoed.
    s6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    s6.bind((NEAR6, 40005))
    s6.sendto(payload(64, 9), (FAR6, 4000))
    s6.settimeout(2)
    s6.recv(65536)
    s6.close()
    time.sleep(GAP)
    # Loopback: two datagrams to a socket of our own.
    sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sink.bind(("127.0.0.1", 4010))
    udp4("127.0.0.1", 40006, ("127.0.0.1", 4010), [32, 48])
    sink.close()
    # And one to a closed port: the kernel answers "port unreachable".
    udp4("127.0.0.1", 40008, ("127.0.0.1", 4011), [16])


if __name__ == "__main__":
    {"serve": serve, "send": send}[sys.argv[1]]()
