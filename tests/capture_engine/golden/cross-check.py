#!/usr/bin/env python3
"""Checks an expected JSON document and packet log of this folder against
tshark's own reading of the capture file.

  cross-check.py CAPTURE EXPECTED.json EXPECTED.log

tshark decides which frames carry IPv4 and reads their fields; this script
then applies the counting rules of korvanta-capture (a datagram counts when
its IPv4 header has no options; the totals count the IP total length less a
fixed header size by protocol; a flow is protocol, addresses and the four
bytes after the IP header; a later fragment goes to the flow of its first
fragment) and compares the totals, the bytes of each flow, the frames left
out by reason, and the log's records in order. Only for cases read with the
default settings and no filter. Run by hand; needs tshark.
"""
import collections
import json
import re
import subprocess
import sys

FIELDS = [
    "frame.number", "frame.protocols", "frame.cap_len",
    "ip.version", "ip.hdr_len", "ip.len", "ip.proto", "ip.src", "ip.dst", "ip.id",
    "ip.flags.mf", "ip.frag_offset",
    "udp.srcport", "udp.dstport", "tcp.srcport", "tcp.dstport",
    "icmp.type", "icmp.code", "icmp.checksum",
]
HEADER = {2: 28, 4: 20, 6: 40, 17: 28}
NAMES = {1: "ICMP", 2: "IGMP", 6: "TCP", 17: "UDP"}


def first(value):
    return value.split(",")[0] if value else ""


def frames(path):
    out = subprocess.run(
        ["tshark", "-n", "-r", path, "-o", "ip.defragment:FALSE", "-o", "ip.check_checksum:FALSE",
         "-T", "fields", "-E", "separator=\t", "-E", "occurrence=a"]
        + sum((["-e", f] for f in FIELDS), []),
        check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        yield dict(zip(FIELDS, line.split("\t")))


def read(path):
    totals = {"packets": 0, "bytes": 0}
    skipped = collections.Counter()
    flows = collections.Counter()
    records = []
    first_fragments = {}
    for f in frames(path):
        layers = f["frame.protocols"].split(":")
        # The first network layer after the link header and any VLAN tags.
        network = next((p for p in layers if p in ("ip", "ipv6", "arp")), None)
        stack = layers[: layers.index(network)] if network else layers
        if network != "ip" or any(p not in ("eth", "ethertype", "vlan", "ieee8021ad", "sll")
                                  for p in stack):
            skipped["ipv6" if network == "ipv6" else "other_protocol"] += 1
            continue
        if first(f["ip.hdr_len"]) != "20":
            skipped["ipv4_options"] += 1
            continue
        proto = int(first(f["ip.proto"]))
        length = int(first(f["ip.len"]))
        header = HEADER.get(proto, 0)
        if header >= length:
            continue
        src, dst = first(f["ip.src"]), first(f["ip.dst"])
        offset = int(first(f["ip.frag_offset"]) or 0)
        more = first(f["ip.flags.mf"]) in ("1", "True")
        if proto in (6, 17):
            kind = "tcp" if proto == 6 else "udp"
            ports = (first(f[kind + ".srcport"]), first(f[kind + ".dstport"]))
        elif proto == 1:
            ports = (str(int(first(f["icmp.type"])) << 8 | int(first(f["icmp.code"]))),
                     str(int(first(f["icmp.checksum"]), 16)))
        else:
            ports = ("?", "?")
        ident = (src, dst, proto, first(f["ip.id"]))
        if offset:
            # tshark does not read the ports of a later fragment; the log shows its
            # first payload bytes there, so its record is compared without them.
            log_ports = None
            ports = first_fragments.get(ident, ("0", "0"))
        else:
            log_ports = ports
            if more:
                first_fragments[ident] = ports
        totals["packets"] += 1
        totals["bytes"] += length - header
        flows[(NAMES.get(proto, str(proto)), src, ports[0], dst, ports[1])] += length
        records.append((NAMES.get(proto, str(proto)), length, src, dst, log_ports))
    return totals, skipped, flows, records


def main():
    capture, json_path, log_path = sys.argv[1:4]
    totals, skipped, flows, records = read(capture)
    doc = json.load(open(json_path))
    problems = []
    for key in ("packets", "bytes"):
        if doc[key] != totals[key]:
            problems.append(f"{key}: program {doc[key]}, tshark {totals[key]}")
    for reason, count in doc["not_counted"].items():
        if reason != "truncated" and count != skipped.get(reason, 0):
            problems.append(f"not counted {reason}: program {count}, tshark {skipped.get(reason, 0)}")
    program_flows = collections.Counter()
    for flow in doc["flows"]:
        program_flows[(flow["proto"], flow["src"], flow["sport"], flow["dst"], flow["dport"])] += flow["bytes"]
    for key in sorted(set(flows) | set(program_flows)):
        if flows.get(key) != program_flows.get(key):
            problems.append(f"flow {key}: program {program_flows.get(key)}, tshark {flows.get(key)}")
    header = re.compile(r"^Proto: (\S+) len: (\d+) ([\d.]+):(\d+) -> ([\d.]+):(\d+) $")
    logged = [m.groups() for m in map(header.match, open(log_path, encoding="latin-1")) if m]
    if len(logged) != len(records):
        problems.append(f"log records: program {len(logged)}, tshark {len(records)}")
    for n, (got, want) in enumerate(zip(logged, records), 1):
        name, length, src, dst, ports = want
        same = (got[0] == name and int(got[1]) == length and got[2] == src and got[4] == dst
                and (ports is None or (got[3], got[5]) == ports))
        if not same:
            problems.append(f"log record {n}: program {got}, tshark {want}")
    summary = (f"{totals['packets']} datagrams, {totals['bytes']} bytes, {len(flows)} flows, "
               f"left out {dict(skipped)}")
    if problems:
        print(f"{capture}: DISAGREE ({summary})")
        for p in problems:
            print("  " + p)
        return 1
    print(f"{capture}: agrees with tshark ({summary})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
