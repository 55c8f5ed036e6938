#!/usr/bin/env bash
# Runs every case of cases.list through korvanta-capture and compares its JSON
# document and its packet log with the expected files beside the captures.
#
#   run-cases.sh PROGRAM            check; each failing case by name, with a diff
#   run-cases.sh --update PROGRAM   write what PROGRAM prints as the expected
#                                   files (review with git diff before committing)
#
# A case line: NAME CAPTURE EXPECTED-JSON EXPECTED-LOG [OPTION...]
# EXPECTED-LOG is "-" for a case that writes no log. An option "ini:S.K=V" sets
# key K of section S in the case's settings file; every other option goes to
# the command line after "-r CAPTURE --json".
set -uo pipefail

update=0
if [ "${1:-}" = --update ]; then
  update=1
  shift
fi
program=${1:?usage: run-cases.sh [--update] PROGRAM}
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Time stamps in the log are local time; the names of hosts and ports are
# never looked up.
export TZ=UTC LC_ALL=C XDG_CONFIG_HOME="$work/config"

# One flow a line, so that a difference in one flow shows as one line.
json_lines() { sed -e 's/\[{/[\n{/; s/},{/},\n{/g; s/}\]}/}\n]}/' "$1"; }

# settings_for LOG [S.K=V...]: the settings file of a case on standard output.
settings_for() {
  local log=$1
  shift
  declare -A values=(
    [main.nsresolve]=0 [main.portresolve]=0
    [log.uselogfile]=1 [log.logtype]=0 [log.mbdelete]=10 [log.logfile]="$log"
  )
  [ "$log" = - ] && values[log.uselogfile]=0 && values[log.logfile]=
  local pair
  for pair in "$@"; do values[${pair%%=*}]=${pair#*=}; done
  local section key
  for section in $(printf '%s\n' "${!values[@]}" | cut -d. -f1 | sort -u); do
    echo "[$section]"
    for key in $(printf '%s\n' "${!values[@]}" | grep "^$section\." | sort); do
      echo "${key#*.}=${values[$key]}"
    done
  done
}

passed=0
failed=()
while read -r name capture json log options; do
  case $name in '' | '#'*) continue ;; esac
  read -ra words <<<"$options"
  args=()
  ini=()
  for word in "${words[@]}"; do
    case $word in ini:*) ini+=("${word#ini:}") ;; *) args+=("$word") ;; esac
  done
  dir="$work/$name"
  mkdir -p "$dir"
  logfile=-
  [ "$log" != - ] && logfile="$dir/packets.log"
  settings_for "$logfile" "${ini[@]}" >"$dir/settings.ini"
  "$program" -r "$here/$capture" --json --settings "$dir/settings.ini" "${args[@]}" \
    >"$dir/out.json" 2>"$dir/err"
  status=$?

  if [ $update -eq 1 ]; then
    changed=()
    cmp -s "$dir/out.json" "$here/$json" || changed+=("$json")
    cp "$dir/out.json" "$here/$json"
    if [ "$log" != - ]; then
      cmp -s "$dir/packets.log" "$here/$log" || changed+=("$log")
      cp "$dir/packets.log" "$here/$log"
    fi
    [ $status -eq 0 ] || echo "$name: exit status $status: $(cat "$dir/err")"
    echo "$name: ${changed[*]:-unchanged}"
    continue
  fi

  problems=""
  [ $status -eq 0 ] || problems+="exit status $status: $(cat "$dir/err")"$'\n'
  if ! cmp -s "$here/$json" "$dir/out.json"; then
    problems+="JSON differs (- expected, + printed):"$'\n'
    problems+=$(diff -u --label "$json" --label printed <(json_lines "$here/$json") \
      <(json_lines "$dir/out.json"))$'\n'
  fi
  if [ "$log" = - ]; then
    [ ! -e "$dir/packets.log" ] || problems+="a log was written"$'\n'
  elif [ ! -e "$dir/packets.log" ]; then
    problems+="no log was written"$'\n'
  elif ! cmp -s "$here/$log" "$dir/packets.log"; then
    problems+="log differs (- expected, + written):"$'\n'
    problems+=$(diff -u -a --label "$log" --label written "$here/$log" "$dir/packets.log")$'\n'
  fi
  if [ -z "$problems" ]; then
    passed=$((passed + 1))
  else
    failed+=("$name")
    echo "FAIL $name ($capture ${options:-no options})"
    printf '%s' "$problems" | sed 's/^/  /'
  fi
done <"$here/cases.list"

[ $update -eq 1 ] && exit 0
echo "$passed passed, ${#failed[@]} failed${failed:+: ${failed[*]}}"
[ ${#failed[@]} -eq 0 ]
