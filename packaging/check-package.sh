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
rm -rf "$work"

DEBIAN_FRONTEND=noninteractive apt-get remove -y -q korvanta >/dev/null
check "everything removed" \
  "[ ! -e /usr/bin/korvanta ] && [ ! -e /usr/bin/korvanta-capture ] && [ ! -e /usr/share/korvanta ] && [ ! -e /usr/share/applications/korvanta.desktop ] && ! dpkg -s korvanta >/dev/null 2>&1"
exit $fail
