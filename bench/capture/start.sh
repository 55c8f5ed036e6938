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

# total NAME command...: adds the wall time of one run, in nanoseconds, to
# the total of NAME; runs alternate so that both see the same load.
declare -A total=()
once() {
  local name=$1 start end
  shift
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  total[$name]=$((${total[$name]:-0} + end - start))
}
for ((i = 0; i < runs; i++)); do
  once kv "${kv[@]}"
  once kvjson "${kv[@]}" --json
  once td "${td[@]}"
done
ms() { awk -v t="$1" -v n="$runs" 'BEGIN { printf "%.2f", t / n / 1e6 }'; }
printf '%-44s %8s ms\n' "korvanta-capture -r ONE (table)" "$(ms "${total[kv]}")"
printf '%-44s %8s ms\n' "korvanta-capture -r ONE --json" "$(ms "${total[kvjson]}")"
printf '%-44s %8s ms\n' "tcpdump -r ONE -nn" "$(ms "${total[td]}")"
awk -v k="${total[kv]}" -v j="${total[kvjson]}" -v t="${total[td]}" 'BEGIN {
  printf "korvanta-capture / tcpdump: %.2f (table), %.2f (--json)   (target <= 1)\n", k / t, j / t }'
