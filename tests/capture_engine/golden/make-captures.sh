#!/usr/bin/env bash
# Makes the capture files of this folder by a real capture: two network
# namespaces joined by a veth pair, the fixed traffic of traffic.py, and
# tcpdump and dumpcap capturing it in the near namespace. The VLAN-tagged
# frames are written onto the link by traffic.py (a VLAN link would need the
# kernel's 8021q module, which not every machine has). Run by hand, as root; not part of the test run.
#
#   make-captures.sh [FOLDER]   writes the files into FOLDER (default: here)
#
# Needs iproute2, tcpdump, dumpcap (Debian wireshark-common or tshark) and
# python3. Touches nothing outside the two namespaces it creates.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=$(cd "${1:-$here}" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "run as root: $0" >&2; exit 1; }
for tool in ip tcpdump dumpcap python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

near=kvgold-near-$$
far=kvgold-far-$$
work=$(mktemp -d)
# The processes this script started and has not yet seen end.
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  ip netns del "$near" 2>/dev/null || true
  ip netns del "$far" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$near"
ip netns add "$far"
for ns in "$near" "$far"; do
  # No link-local addresses, no duplicate detection, no router solicitations:
  # the only IPv6 frames are the ones traffic.py asks for (and their neighbour
  # discovery), not chatter at random times.
  for conf in all default; do
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.$conf.addr_gen_mode=1 \
      net.ipv6.conf.$conf.accept_dad=0 net.ipv6.conf.$conf.router_solicitations=0
  done
  ip -n "$ns" link set lo up
done

ip link add veth0 netns "$near" address 02:00:00:66:00:01 mtu 1280 type veth \
  peer name veth1 netns "$far" address 02:00:00:66:00:02 mtu 1280
ip -n "$near" addr add 10.66.0.1/24 dev veth0
ip -n "$far" addr add 10.66.0.2/24 dev veth1
ip -n "$near" addr add fd66::1/64 dev veth0 nodad
ip -n "$far" addr add fd66::2/64 dev veth1 nodad
ip -n "$near" link set veth0 up
ip -n "$far" link set veth1 up

ip netns exec "$far" python3 "$here/traffic.py" serve >"$work/serve.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q ready "$work/serve.out" && break; sleep 0.1; done
grep -q ready "$work/serve.out" || { cat "$work/serve.out" >&2; exit 1; }
# Let the links settle (multicast reports after the addresses were added).
sleep 3

# capture NAME COMMAND...: starts one capture in the near namespace.
captures=()
capture() {
  local name=$1
  shift
  ip netns exec "$near" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  captures+=("$!:$name")
}
capture ether tcpdump -n -U -Z root -i veth0 -w "$work/ether.pcap"
capture ether-snap64 tcpdump -n -U -Z root -s 64 -i veth0 -w "$work/ether-snap64.pcap"
capture lo-nano tcpdump -n -U -Z root --time-stamp-precision=nano -i lo \
  -w "$work/lo-nano.pcap"
capture any-sll tcpdump -n -U -Z root -i any -y LINUX_SLL -w "$work/any-sll.pcap"
capture any-sll2 tcpdump -n -U -Z root -i any -y LINUX_SLL2 -w "$work/any-sll2.pcap"
# Two link types in one file: TCP from the cooked capture, the rest from veth0.
capture mixed dumpcap -q -i veth0 -f 'not tcp' -i any -y LINUX_SLL -f tcp -w "$work/mixed.pcapng"
# Every capture says when it listens.
for entry in "${captures[@]}"; do
  name=${entry#*:}
  for _ in $(seq 100); do
    grep -qE 'listening on|Capturing on|File:' "$work/$name.err" && break
    sleep 0.1
  done
  grep -qE 'listening on|Capturing on|File:' "$work/$name.err" || {
    echo "$name did not start:" >&2
    cat "$work/$name.err" >&2
    exit 1
  }
done
sleep 1

ip netns exec "$near" python3 "$here/traffic.py" send
sleep 1

# ip netns exec runs the capture in its own process: these are the captures' ids.
for entry in "${captures[@]}"; do kill -INT "${entry%%:*}"; done
for entry in "${captures[@]}"; do wait "${entry%%:*}" || true; done
pids=("${pids[0]}") # the server, still running
for entry in "${captures[@]}"; do
  for file in "$work/${entry#*:}".pcap*; do
    cp "$file" "$out/"
    echo "$(basename "$file"): $(stat -c %s "$file") bytes"
  done
done
