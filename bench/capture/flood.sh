#!/usr/bin/env bash
# Live capture under a flood: two network namespaces joined by a veth pair
# that this script creates; a sender in one floods the other with small UDP
# datagrams (bounded in count and time) while korvanta-capture and then
# tcpdump capture on the receiving end. Prints for each: datagrams sent,
# frames captured, frames the kernel dropped, and CPU seconds.
# Needs root (network namespaces). Usage: bench/capture/flood.sh BUILD_DIR
# KV_FLOOD_COUNT (1000000), KV_FLOOD_SECONDS (20), KV_FLOOD_SIZE (64 payload bytes)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bin=$build/bin
count=${KV_FLOOD_COUNT:-1000000}
limit=${KV_FLOOD_SECONDS:-20}
size=${KV_FLOOD_SIZE:-64}
[[ $(id -u) == 0 ]] || { echo "needs root to create network namespaces" >&2; exit 1; }
for tool in "$bin/kv_bench_floodsend" "$bin/korvanta-capture" /usr/bin/time; do
  [[ -x $tool ]] || { echo "missing $tool" >&2; exit 1; }
done
command -v tcpdump >/dev/null || { echo "missing tcpdump" >&2; exit 1; }

a=kvfloodA$$ b=kvfloodB$$
work=$(mktemp -d "${TMPDIR:-/tmp}/kv-bench-flood.XXXXXX")
cleanup() { ip netns del "$a" 2>/dev/null || true; ip netns del "$b" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
ip netns add "$a"
ip netns add "$b"
ip link add kvfa netns "$a" type veth peer name kvfb netns "$b"
ip -n "$a" addr add 10.232.0.1/24 dev kvfa
ip -n "$b" addr add 10.232.0.2/24 dev kvfb
for ns in "$a" "$b"; do
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1
  ip -n "$ns" link set lo up
done
ip -n "$a" link set kvfa up
ip -n "$b" link set kvfb up
# No ARP exchange in the middle of the flood.
mac=$(ip -n "$a" -br link show kvfa | awk '{print $3}')
ip -n "$b" neigh replace 10.232.0.1 lladdr "$mac" dev kvfb nud permanent
printf '[log]\nuselogfile=0\n' >"$work/off.ini"

# capture NAME READY-TEXT command...: runs the capture in namespace A under
# time(1) and timeout(1), floods once it is ready, then interrupts it.
capture() {
  local name=$1 ready=$2
  shift 2
  ip netns exec "$a" /usr/bin/time -f '%U %S' -o "$work/time" \
    timeout -s INT 120 "$@" >"$work/out" 2>"$work/err" &
  local runner=$! i
  for ((i = 0; i < 200; i++)); do
    grep -q "$ready" "$work/err" 2>/dev/null && break
    sleep 0.05
  done
  grep -q "$ready" "$work/err" || { echo "$name did not start:" >&2; cat "$work/err" >&2; exit 1; }
  sent=$(ip netns exec "$b" "$bin/kv_bench_floodsend" 10.232.0.1 9 "$count" "$limit" "$size" || true)
  sleep 0.5
  # ip netns exec became time(1); its child timeout(1) passes the interrupt on.
  kill -INT "$(pgrep -P "$runner" -x timeout)"
  wait "$runner" || true
  read -r user sys <"$work/time"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
}

printf '%-34s %-34s %10s %10s %8s\n' "" "sender" "captured" "dropped" "cpu"
capture korvanta-capture "capturing on" "$bin/korvanta-capture" -i kvfa --json --settings "$work/off.ini"
kv_captured=$(grep -o '"kernel_received":[0-9]*' "$work/out" | cut -d: -f2)
kv_dropped=$(grep -o '"kernel_dropped":[0-9]*' "$work/out" | cut -d: -f2)
kv_counted=$(grep -o '^{"packets":[0-9]*' "$work/out" | cut -d: -f2)
kv_captured=$((kv_captured - kv_dropped))
kv_cpu=$cpu
printf '%-34s %-34s %10s %10s %7ss\n' "korvanta-capture -i IF --json" "$sent" "$kv_captured" "$kv_dropped" "$kv_cpu"
echo "  (datagrams counted by korvanta-capture: $kv_counted)"

capture tcpdump "listening on" tcpdump -i kvfa -w /dev/null
td_captured=$(awk '/packets captured/ {print $1}' "$work/err")
td_dropped=$(awk '/dropped by kernel/ {print $1}' "$work/err")
td_cpu=$cpu
printf '%-34s %-34s %10s %10s %7ss\n' "tcpdump -i IF -w /dev/null" "$sent" "$td_captured" "$td_dropped" "$td_cpu"

echo
awk -v kc="$kv_captured" -v tc="$td_captured" -v ku="$kv_cpu" -v tu="$td_cpu" 'BEGIN {
  printf "captured, korvanta-capture / tcpdump: %.4f   (target >= 0.99)\n", (tc > 0 ? kc / tc : 0)
  printf "CPU, korvanta-capture / tcpdump:      %.2f    (target <= 1.5)\n", (tu > 0 ? ku / tu : 0)
}'
echo "load while measuring: $(cut -d' ' -f1-3 /proc/loadavg)"
