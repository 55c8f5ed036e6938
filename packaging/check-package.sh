#!/usr/bin/env bash
# Builds the Debian package, installs it with apt-get, checks what it put in
# place and who may capture with it, then removes it again and checks that
# nothing is left. Needs root; changes the system's package set and adds two
# short-lived users while it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "check-package.sh must run as root" >&2; exit 2; }

make package >/dev/null
deb=$(ls -t build/korvanta_*.deb | head -n1)
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi; }

tool=/usr/bin/korvanta-capture
member=kvcheck-member
outsider=kvcheck-outsider

# ---- per-user settings and the services file (begin) ----
# As an ordinary user, with the programs installed in a folder the user cannot
# write: each program keeps its settings in $XDG_CONFIG_HOME/korvanta/, a
# setting changed there survives a restart, and with portresolve=1 the ports
# are named from /etc/services. Usage: check_user_settings BINDIR PCAP USER
check_user_settings() {
  local bin=$1 pcap=$2 user=$3 cfg
  cfg=$(mktemp -d)
  chown "$user": "$cfg"
  as_user() { runuser -u "$user" -- env -u XDG_CONFIG_HOME HOME=/nonexistent XDG_CONFIG_HOME="$cfg" "$@"; }
  local ini=$cfg/korvanta/korvanta-capture.ini
  check "korvanta-capture --help names the per-user settings file" \
    "as_user '$bin/korvanta-capture' --help | grep -qF 'Settings file: $ini'"
  check "korvanta-capture --help names the services file" \
    "as_user '$bin/korvanta-capture' --help | grep -qF 'Services file: /etc/services'"
  as_user "$bin/korvanta-capture" -r "$pcap" --json >/dev/null || true
  check "korvanta-capture writes its settings per user" "grep -q '^portresolve=0' '$ini'"
  check "nothing is written beside the program" "[ ! -e '$bin/korvanta-capture.ini' ]"
  as_user sed -i 's/^portresolve=0/portresolve=1/; s/^idleseconds=10/idleseconds=77/' "$ini" || true
  check "/etc/services names ports with portresolve=1" \
    "[ -f /etc/services ] && as_user '$bin/korvanta-capture' -r '$pcap' --json | grep -q '\"dport\":\"domain\"'"
  check "a changed korvanta-capture setting survives a restart" \
    "grep -q '^portresolve=1' '$ini' && grep -q '^idleseconds=77' '$ini'"

  # The desktop program writes its settings at exit; Enter ends it.
  local display xvfb wid kini=$cfg/korvanta/korvanta.ini n
  Xvfb -displayfd 3 -screen 0 1024x768x24 3>"$cfg/display" >/dev/null 2>&1 &
  xvfb=$!
  for n in $(seq 100); do [ -s "$cfg/display" ] && break; sleep 0.1; done
  display=:$(head -n1 "$cfg/display")
  run_korvanta() {
    local pid n
    as_user env DISPLAY="$display" "$bin/korvanta" >/dev/null 2>&1 &
    pid=$!
    for n in $(seq 100); do
      wid=$(DISPLAY=$display xdotool search --onlyvisible --name '^Korvanta$' 2>/dev/null | head -n1 || true)
      [ -n "$wid" ] && break
      sleep 0.1
    done
    [ -n "$wid" ] && DISPLAY=$display xdotool windowfocus --sync "$wid" key Return 2>/dev/null
    for n in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" 2>/dev/null; return 1; fi
    wait "$pid" 2>/dev/null || true
  }
  run_korvanta || true
  check "korvanta writes its settings per user" "grep -q '^nsresolve=0' '$kini'"
  as_user sed -i 's/^nsresolve=0/nsresolve=1/' "$kini" || true
  run_korvanta || true
  check "a changed korvanta setting survives a restart" "grep -q '^nsresolve=1' '$kini'"
  kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true
  rm -rf "$cfg"
}
# ---- per-user settings and the services file (end) ----

work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  for u in "$member" "$outsider"; do
    if getent passwd "$u" >/dev/null; then userdel "$u" >/dev/null 2>&1 || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
for u in "$member" "$outsider"; do
  getent passwd "$u" >/dev/null || useradd --system --no-create-home --shell /usr/sbin/nologin "$u"
done
# Runs a command as user $1 with the groups a fresh login would have.
as() { local u=$1; shift; runuser -u "$u" -- "$@"; }

DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$deb" >/dev/null
check "programs installed" "[ -x /usr/bin/korvanta ] && [ -x $tool ] && [ -x /usr/bin/korvanta-reg ]"
check "group korvanta-capture created empty" \
  "getent group korvanta-capture >/dev/null && [ -z \"\$(getent group korvanta-capture | cut -d: -f4)\" ]"
echo "   $(stat -c '%U:%G %a' $tool) $tool"
check "capture tool is root:korvanta-capture mode 0750" \
  "[ \"\$(stat -c '%U:%G %a' $tool)\" = 'root:korvanta-capture 750' ]"
echo "   getcap: $(getcap $tool)"
check "capture tool holds cap_net_raw and nothing else" \
  "[ \"\$(getcap $tool)\" = '$tool cap_net_raw=ep' ]"
check "no extra rights on korvanta" "[ -z \"\$(getcap /usr/bin/korvanta)\" ]"

# A user outside the group cannot run the tool at all.
set +e
out=$(as "$outsider" "$tool" -i lo --duration 1 2>&1)
rc=$?
set -e
echo "   outsider: $out (exit $rc)"
check "a user outside the group cannot capture, and is told so" \
  "[ $rc -ne 0 ] && grep -q 'Permission denied' <<<\"\$out\""

# A member captures in promiscuous mode, holding no capability once the capture is open.
usermod -aG korvanta-capture "$member"
mkdir "$work/member"
chown "$member:" "$work/member"
chmod 700 "$work/member"
printf '[log]\nuselogfile=1\nlogtype=4\nlogfile=%s\n' "$work/member/packets.log" >"$work/member/s.ini"
chown "$member:" "$work/member/s.ini"
check "a member lists interfaces" "as $member $tool -D | grep -q lo"
# runuser stays as the parent; the shell it starts leaves its process id
# behind and becomes the capture.
as "$member" sh -c 'echo $$ >"$1/member/pid"; exec "$2" -i lo --duration 4 --json --settings "$1/member/s.ini"' \
  sh "$work" "$tool" >"$work/member.out" 2>"$work/member.err" &
runner=$!
for _ in $(seq 50); do grep -q 'capturing on' "$work/member.err" && break; sleep 0.1; done
pid=$(cat "$work/member/pid")
# Every thread's sets, read while the capture runs.
status=$(cat /proc/$pid/task/*/status 2>/dev/null | grep -E '^Cap(Eff|Prm|Inh|Amb):' || true)
nonzero=$(grep -cvE ':[[:space:]]*0+$' <<<"$status" || true)
threads=$(ls /proc/$pid/task 2>/dev/null | wc -l)
promisc=$(( $(cat /sys/class/net/lo/flags) & 0x100 ))
for _ in $(seq 20); do echo private-payload >/dev/udp/127.0.0.1/9 || true; sleep 0.05; done
echo "   during the capture ($threads threads): $(grep CapEff <<<"$status" | sort -u | tr -s '\t ' ' ' | tr '\n' ' ')"
check "the member's capture runs (it said so)" "grep -q 'capturing on lo' '$work/member.err'"
check "the capture holds no capability once the handle is open (CapEff, CapPrm 0 in every thread)" \
  "[ -n \"\$status\" ] && [ \"\$nonzero\" = 0 ]"
check "lo is in promiscuous mode during the member's capture" "[ $promisc -ne 0 ]"
wait "$runner" && rc=0 || rc=$?
echo "   member: exit $rc, $(tr -d '\n' <"$work/member.err" | cut -c1-200)"
check "the member captured the traffic" \
  "[ $rc -eq 0 ] && grep -qE '\"packets\":[1-9]' '$work/member.out'"
echo "   log: $(stat -c '%U %a %s bytes' "$work/member/packets.log" 2>&1)"
check "the packet log is the member's and 0600" \
  "[ \"\$(stat -c '%U %a' '$work/member/packets.log')\" = '$member 600' ] && grep -q private-payload '$work/member/packets.log'"
set +e
out=$(as "$member" "$tool" -i nfqueue --duration 1 2>&1)
rc=$?
set -e
check "a member may not open nfqueue" "[ $rc -eq 1 ] && grep -q 'only root' <<<\"\$out\""

# A capture file of one UDP datagram with 4 bytes of payload, written byte by byte.
printf '\xd4\xc3\xb2\xa1\x02\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\x00\x00\x01\x00\x00\x00' >"$work/one.pcap"
printf '\x01\x00\x00\x00\x00\x00\x00\x00\x2e\x00\x00\x00\x2e\x00\x00\x00' >>"$work/one.pcap"
printf '\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\x08\x00' >>"$work/one.pcap"
printf '\x45\x00\x00\x20\x00\x01\x00\x00\x40\x11\x00\x00\x0a\x00\x00\x01\x0a\x00\x00\x02' >>"$work/one.pcap"
printf '\x04\x01\x00\x35\x00\x0c\x00\x00abcd' >>"$work/one.pcap"
chmod 644 "$work/one.pcap"
check "a member reads a capture file" \
  "as $member $tool -r '$work/one.pcap' --json --settings '$work/member/r.ini' | grep -q '\"dport\"'"
check_user_settings /usr/bin "$work/one.pcap" "$member" # per-user settings block above

DEBIAN_FRONTEND=noninteractive apt-get remove -y -q korvanta >/dev/null
check "everything removed" \
  "[ ! -e /usr/bin/korvanta ] && [ ! -e $tool ] && [ ! -e /usr/share/korvanta ] && [ ! -e /usr/share/applications/korvanta.desktop ] && [ \"\$(dpkg-query -W -f='\${db:Status-Status}' korvanta 2>/dev/null)\" != installed ]"
check "group korvanta-capture removed with the package" "! getent group korvanta-capture >/dev/null"
# The package keeps a removal script until it is purged.
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q korvanta >/dev/null
check "nothing left after purge" "! dpkg -s korvanta >/dev/null 2>&1"
exit $fail
