#!/usr/bin/env bash
# Capture benchmark: reads one generated capture file (2,000,000 frames over
# 100,000 conversations) with the bare libpcap loop, tcpdump and
# korvanta-capture, and a second file of 10 conversations for the cost of a
# large traffic list, and both files cut to a tenth to tell the cost of each
# further packet from each flow's own (its row, its texts, its output).
# Prints packets per second, ratios and peak memory, and the time of one tick
# over 100,000 flows.
# Usage: bench/capture/run.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bin=$build/bin
frames=${KV_BENCH_FRAMES:-2000000}
hexdump_frames=${KV_BENCH_HEXDUMP_FRAMES:-200000}

for tool in "$bin/kv_bench_pcapgen" "$bin/kv_bench_pcapread" "$bin/korvanta-capture" "$bin/kv_bench_age"; do
  [[ -x $tool ]] || { echo "missing $tool: build first" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (Debian package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kv-bench-capture.XXXXXX")
trap 'rm -rf "$work"' EXIT
big=$work/flows100k.pcap
few=$work/flows10.pcap
"$bin/kv_bench_pcapgen" "$big" "$frames" 100000
"$bin/kv_bench_pcapgen" "$few" "$frames" 10
# The same captures cut to a tenth: every flow is made and written out as in
# the whole file, so the difference is what the other datagrams cost.
short=$((frames / 10))
big_short=$work/flows100k-short.pcap
few_short=$work/flows10-short.pcap
"$bin/kv_bench_pcapgen" "$big_short" "$short" 100000
"$bin/kv_bench_pcapgen" "$few_short" "$short" 10
echo "file: $frames frames, $(($(stat -c %s "$big") / 1048576)) MiB"

printf '[log]\nuselogfile=0\n' >"$work/off.ini"
printf '[log]\nuselogfile=1\nlogtype=0\nmbdelete=100\nlogfile=%s\n' "$work/packets.log" >"$work/log0.ini"

# measure KEY command...: runs the command once and keeps, under KEY, the run
# with the least CPU time so far (elapsed, user and system seconds, peak RSS).
# report KEY NAME PACKETS: prints elapsed and CPU seconds, packets per second
# of each, and peak RSS of the kept run; sets $rate and $cpu_secs (per CPU
# second: the machine is shared, and CPU time is what other work on it does
# not inflate).
# run NAME PACKETS command...: measures $repeat times, then reports. A single
# run on a shared machine varies by a fifth; the least CPU time counts, for
# every reader alike.
repeat=${KV_BENCH_REPEAT:-3}
TIMEFORMAT='%3R %3U %3S'
printf '%-40s %9s %9s %13s %13s %10s\n' "" "elapsed" "cpu" "pkt/s (wall)" "pkt/s (cpu)" "peak RSS"
declare -A best
measure() {
  local key=$1
  shift
  cat "$big" "$few" "$big_short" "$few_short" >/dev/null # in the page cache for every reader alike
  # CPU seconds from bash's own timer (to the millisecond; GNU time prints
  # them to 10 ms, a twentieth of a 0.2 s run), peak RSS from GNU time.
  { time /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>"$work/err"; } 2>"$work/cpu" ||
    { echo "$key failed:" >&2; cat "$work/err" >&2; exit 1; }
  local now
  now="$(cat "$work/cpu") $(cat "$work/rss")"
  if [[ -z ${best[$key]:-} ]] || awk -v a="$now" -v b="${best[$key]}" \
      'BEGIN { split(a, x, " "); split(b, y, " "); exit !(x[2] + x[3] < y[2] + y[3]) }'; then
    best[$key]=$now
  fi
}
report() {
  local key=$1 name=$2 packets=$3 secs user sys kib
  read -r secs user sys kib <<<"${best[$key]}"
  local cpu wall_rate
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')
  wall_rate=$(awk -v p="$packets" -v s="$secs" 'BEGIN { printf "%.0f", (s > 0 ? p / s : 0) }')
  rate=$(awk -v p="$packets" -v s="$cpu" 'BEGIN { printf "%.0f", (s > 0 ? p / s : 0) }')
  cpu_secs=$cpu
  printf '%-40s %8.3fs %8.3fs %13s %13s %6.1f MiB\n' "$name" "$secs" "$cpu" "$wall_rate" "$rate" \
    "$(awk -v k="$kib" 'BEGIN{print k/1024}')"
}
run() {
  local name=$1 packets=$2 i
  shift 2
  for ((i = 0; i < repeat; i++)); do
    measure "$name" "$@"
  done
  report "$name" "$name" "$packets"
}

run "cat" "$frames" cat "$big"; cat_rate=$rate
run "libpcap loop, pcap_open_offline" "$frames" "$bin/kv_bench_pcapread" plain "$big"; plain_rate=$rate
run "libpcap loop, 1 MiB setvbuf" "$frames" "$bin/kv_bench_pcapread" tuned "$big"; tuned_rate=$rate
if command -v tcpdump >/dev/null; then
  run "tcpdump -nn -q" "$frames" tcpdump -r "$big" -nn -q; tcpdump_q=$rate
  run "tcpdump -nn -x (first $hexdump_frames)" "$hexdump_frames" tcpdump -r "$big" -nn -x -c "$hexdump_frames"; tcpdump_x=$rate
else
  tcpdump_q=0; tcpdump_x=0; echo "tcpdump not installed: skipped"
fi
run "korvanta-capture --json, log type 0" "$frames" "$bin/korvanta-capture" -r "$big" --json --settings "$work/log0.ini"; log_rate=$rate
# The four runs behind the cost of many flows take turns, $flow_repeat rounds,
# so that a slow spell of the shared machine falls on each alike.
flow_repeat=${KV_BENCH_FLOW_REPEAT:-5}
cap=("$bin/korvanta-capture" --json --settings "$work/off.ini")
for ((i = 0; i < flow_repeat; i++)); do
  measure big "${cap[@]}" -r "$big"
  measure few "${cap[@]}" -r "$few"
  measure big_short "${cap[@]}" -r "$big_short"
  measure few_short "${cap[@]}" -r "$few_short"
done
report big "korvanta-capture --json, log off" "$frames"; off_rate=$rate; off_cpu=$cpu_secs
report few "korvanta-capture --json, 10 flows" "$frames"; few_rate=$rate; few_cpu=$cpu_secs
report big_short "korvanta-capture --json, first $short frames" "$short"; off_short_cpu=$cpu_secs
report few_short "korvanta-capture --json, 10 flows, first $short" "$short"; few_short_cpu=$cpu_secs
# The log is flushed at every tick: with a tick every millisecond of capture
# time (about 1,000 records a flush) against the default (two flushes).
run "korvanta-capture --json, log 0, 10 flows" "$frames" "$bin/korvanta-capture" -r "$few" --json --settings "$work/log0.ini"; few_log_rate=$rate
run "korvanta-capture --json, log 0, 10 flows, tick 1 ms" "$frames" "$bin/korvanta-capture" -r "$few" --json --tick 1 --settings "$work/log0.ini"; tick_log_rate=$rate

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo
echo "ratios of packets per CPU second (best of $repeat runs each, of $flow_repeat for the four log-off runs); load while measuring: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "tuned bare loop / korvanta-capture (log off):  $(ratio "$tuned_rate" "$off_rate")x   (target <= 3)"
echo "korvanta-capture (log off) / tcpdump -nn -q:    $(ratio "$off_rate" "$tcpdump_q")x"
echo "korvanta-capture (log 0) / tcpdump -nn -x:      $(ratio "$log_rate" "$tcpdump_x")x"
echo "cost per packet, 100k flows / 10 flows:         $(ratio "$few_rate" "$off_rate")x   (target <= 1.5)"
echo "  the same over the last $((frames - short)) packets:    $(ratio "$(awk -v a="$off_cpu" -v b="$off_short_cpu" 'BEGIN { print a - b }')" "$(awk -v a="$few_cpu" -v b="$few_short_cpu" 'BEGIN { print a - b }')")x   (each flow made and written out in the first $short)"
echo "  each flow made, shown and written out: about $(awk -v a="$off_short_cpu" -v b="$few_short_cpu" 'BEGIN { printf "%.2f", (a - b) * 1e6 / 100000 }') us of CPU"
echo "log on, flushed every tick of 1 ms / log on:  $(ratio "$tick_log_rate" "$few_log_rate")x   (target >= 0.90)"
echo "plain / tuned bare loop:                        $(ratio "$plain_rate" "$tuned_rate")x; cat $cat_rate pkt/s"
"$bin/kv_bench_age" 100000
