#!/usr/bin/env bash
# Start cost: reads a capture file of one frame many times over with
# korvanta-capture and with tcpdump, in turns, and prints the mean time of one
# run of each (wall clock, from start to exit). hyperfine is used when it is
# installed, else a plain loop.
# Usage: bench/capture/start.sh BUILD_DIR   (KV_START_RUNS, default 200)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bin=$build/bin
runs=${KV_START_RUNS:-200}
for tool in "$bin/kv_bench_pcapgen" "$bin/korvanta-capture"; do
  [[ -x $tool ]] || { echo "missing $tool: build first" >&2; exit 1; }
done
command -v tcpdump >/dev/null || { echo "missing tcpdump" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kv-bench-start.XXXXXX")
trap 'rm -rf "$work"' EXIT
one=$work/one.pcap
"$bin/kv_bench_pcapgen" "$one" 1 1
printf '[log]\nuselogfile=0\n' >"$work/off.ini"
kv=("$bin/korvanta-capture" -r "$one" --settings "$work/off.ini")
td=(tcpdump -r "$one" -nn)
echo "one-frame file, $runs runs each; load: $(cut -d' ' -f1-3 /proc/loadavg)"

if command -v hyperfine >/dev/null; then
  hyperfine -N -w 10 -r "$runs" "${kv[*]}" "${kv[*]} --json" "${td[*]}"
  exit 0
fi

# batch NAME command...: runs the command 10 times in a subshell and adds the
# wall time (nanoseconds) and the CPU time of those runs (from the subshell's
# children, in seconds) to NAME's totals. Batches of the readers alternate,
# so that all see the same load.
declare -A wall=() cpu=()
batch() {
  local name=$1 start end used
  shift
  start=$(date +%s%N)
  used=$( (for ((k = 0; k < 10; k++)); do "$@" >/dev/null 2>&1; done; times) | tail -1 |
    awk '{ gsub(/[ms]/, " "); print $1 * 60 + $2 + $3 * 60 + $4 }')
  end=$(date +%s%N)
  wall[$name]=$((${wall[$name]:-0} + end - start))
  cpu[$name]=$(awk -v a="${cpu[$name]:-0}" -v b="$used" 'BEGIN { print a + b }')
}
for ((i = 0; i < runs / 10; i++)); do
  batch kv "${kv[@]}"
  batch kvjson "${kv[@]}" --json
  batch td "${td[@]}"
done
n=$((runs / 10 * 10))
ms() { awk -v t="$1" -v n="$n" 'BEGIN { printf "%.2f", t / n / 1e6 }'; }
cpums() { awk -v t="$1" -v n="$n" 'BEGIN { printf "%.2f", t / n * 1e3 }'; }
printf '%-36s %10s %12s\n' "" "wall/run" "cpu/run"
printf '%-36s %7s ms %9s ms\n' "korvanta-capture -r ONE (table)" "$(ms "${wall[kv]}")" "$(cpums "${cpu[kv]}")"
printf '%-36s %7s ms %9s ms\n' "korvanta-capture -r ONE --json" "$(ms "${wall[kvjson]}")" "$(cpums "${cpu[kvjson]}")"
printf '%-36s %7s ms %9s ms\n' "tcpdump -r ONE -nn" "$(ms "${wall[td]}")" "$(cpums "${cpu[td]}")"
awk -v k="${wall[kv]}" -v j="${wall[kvjson]}" -v t="${wall[td]}" \
  -v ck="${cpu[kv]}" -v cj="${cpu[kvjson]}" -v ct="${cpu[td]}" 'BEGIN {
  printf "korvanta-capture / tcpdump, wall: %.2f (table), %.2f (--json)   (target <= 1)\n", k / t, j / t
  printf "korvanta-capture / tcpdump, cpu:  %.2f (table), %.2f (--json)\n", ck / ct, cj / ct }'
