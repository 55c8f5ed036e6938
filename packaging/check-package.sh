#!/usr/bin/env bash
# Builds the Debian package, installs it with apt-get, checks what it put in
# place and that an ordinary user can use the capture tool, then removes it
# again and checks that nothing is left. Needs root; changes the system's
# package set while it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "check-package.sh must run as root" >&2; exit 2; }

make package >/dev/null
deb=$(ls -t build/korvanta_*.deb | head -n1)
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi; }

DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$deb" >/dev/null
check "programs installed" "[ -x /usr/bin/korvanta ] && [ -x /usr/bin/korvanta-capture ] && [ -x /usr/bin/korvanta-reg ]"
check "capture rights on korvanta-capture" \
  "getcap /usr/bin/korvanta-capture | grep -q 'cap_net_admin,cap_net_raw=eip'"
check "no extra rights on korvanta" "[ -z \"\$(getcap /usr/bin/korvanta)\" ]"


# ---- per-user settings and the services file (begin) ----
# As an ordinary user, with the programs installed in a folder the user cannot
# write: each program keeps its settings in $XDG_CONFIG_HOME/korvanta/, a
# setting changed there survives a restart, and with portresolve=1 the ports
# are named from /etc/services. Usage: check_user_settings BINDIR PCAP
check_user_settings() {
  local bin=$1 pcap=$2 cfg
  cfg=$(mktemp -d)
  chown nobody: "$cfg"
  as_user() { runuser -u nobody -- env -u XDG_CONFIG_HOME HOME=/nonexistent XDG_CONFIG_HOME="$cfg" "$@"; }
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
# A capture file of one UDP datagram with 4 bytes of payload, written byte by byte.
printf '\xd4\xc3\xb2\xa1\x02\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\x00\x00\x01\x00\x00\x00' >"$work/one.pcap"
printf '\x01\x00\x00\x00\x00\x00\x00\x00\x2e\x00\x00\x00\x2e\x00\x00\x00' >>"$work/one.pcap"
printf '\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\x08\x00' >>"$work/one.pcap"
printf '\x45\x00\x00\x20\x00\x01\x00\x00\x40\x11\x00\x00\x0a\x00\x00\x01\x0a\x00\x00\x02' >>"$work/one.pcap"
printf '\x04\x01\x00\x35\x00\x0c\x00\x00abcd' >>"$work/one.pcap"
chmod 644 "$work/one.pcap"
check "an ordinary user lists interfaces" \
  "runuser -u nobody -- /usr/bin/korvanta-capture -D | grep -q lo"
check "an ordinary user reads a capture file" \
  "runuser -u nobody -- /usr/bin/korvanta-capture -r '$work/one.pcap' --json --settings '$work/s.ini' | grep -q '\"dport\"'"
check_user_settings /usr/bin "$work/one.pcap" # per-user settings block above
rm -rf "$work"

DEBIAN_FRONTEND=noninteractive apt-get remove -y -q korvanta >/dev/null
check "everything removed" \
  "[ ! -e /usr/bin/korvanta ] && [ ! -e /usr/bin/korvanta-capture ] && [ ! -e /usr/share/korvanta ] && [ ! -e /usr/share/applications/korvanta.desktop ] && ! dpkg -s korvanta >/dev/null 2>&1"
exit $fail
