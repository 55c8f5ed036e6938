#!/usr/bin/env bash
# Writes seed inputs for the fuzz targets from real files: .reg files and
# autostart entries written by korvanta-reg, the system's desktop entries, INI
# and services files, and captures taken by tcpdump in a network namespace
# made here (root only; skipped otherwise). The seeds are then minimised into
# fuzz/corpus/<target>/ with libFuzzer's -merge=1 (see fuzz/README.md).
#   fuzz/seed-corpus.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$(realpath "$1")
out=$(mkdir -p "$2" && realpath "$2")
reg="$build/bin/korvanta-reg"
work=$(mktemp -d)
ns=""
cleanup() {
  [[ -n "$ns" ]] && ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out"/{hive,autostart,reg_tool,records,ini,services}

# A byte string with NUL separators, as the reg_tool target reads it.
pieces() { local first=1; for p in "$@"; do ((first)) || printf '\0'; printf '%s' "$p"; first=0; done; }

# --- .reg files and autostart entries written by korvanta-reg ---------------
export XDG_CONFIG_HOME="$work/config"
k='HKCU\SOFTWARE\Korvanta'
run='HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run'
"$reg" add "$k" /v Num /t REG_DWORD /d 0xc /f >/dev/null
"$reg" add "$k" /v Text /d 'some "quoted" text \ with backslash' /f >/dev/null
"$reg" add "$k" /v Bin /t REG_BINARY /d 00ff10 /f >/dev/null
"$reg" add "$k" /v Long /t REG_BINARY /d "$(printf '%02x' $(seq 0 99))" /f >/dev/null
"$reg" add "$k" /v Multi /t REG_MULTI_SZ /d 'a\0bc' /f >/dev/null
"$reg" add "$k" /v Q /t REG_QWORD /d 0x100000000 /f >/dev/null
"$reg" add "$k" /v Exp /t REG_EXPAND_SZ /d '%HOME%/x' /f >/dev/null
"$reg" add "$k" /v Nothing /t REG_NONE /f >/dev/null
"$reg" add "$k\Sub" /ve /d dflt /f >/dev/null
"$reg" add 'HKLM\Software\Ostrel' /v InstallDir /d /opt/ostrel /f >/dev/null
"$reg" add "$run" /v Korvanta /d '"/opt/k v/korvanta" -tray' /f >/dev/null
"$reg" add "$run" /v Plain /d '/usr/bin/true --flag=%u $HOME' /f >/dev/null
"$reg" add "$run" /v Empty /d '' /f >/dev/null
"$reg" export "$k" "$work/export.reg" /y >/dev/null
cp "$work/export.reg" "$out/hive/export.reg"
cp "$XDG_CONFIG_HOME"/korvanta/*.reg "$out/hive/"
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE <"$work/export.reg"; } >"$out/hive/export-utf16.reg"
printf 'REGEDIT4\r\n\r\n[-HKEY_CURRENT_USER\\SOFTWARE\\Old]\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Korvanta]\r\n"Gone"=-\r\n"a"=hex(2):25,00\r\n' \
  >"$out/hive/regedit4-deletions.reg"
i=0
for f in "$XDG_CONFIG_HOME"/autostart/*.desktop /etc/xdg/autostart/*.desktop /usr/share/applications/*.desktop; do
  [[ -f "$f" ]] || continue
  { printf '\x00'; cat "$f"; } >"$out/autostart/entry-$((i++))"
done
printf '\x01"/opt/k v/korvanta" -tray' >"$out/autostart/exec-quoted"
printf '\x00/usr/bin/env A=1 "a b" %%f' >"$out/autostart/exec-field-code"

# --- korvanta-reg command lines (the first piece is in.reg) ------------------
exported=$(cat "$work/export.reg")
n=0
while IFS= read -r line; do
  eval "args=($line)"
  pieces "$exported" "${args[@]}" >"$out/reg_tool/cmd-$((n++))"
done <<'LINES'
--version
--help
add 'HKCU\SOFTWARE\Korvanta' /v Num /t REG_DWORD /d 0xc /f
add 'HKCU\K' /v Neg /t REG_DWORD /d 4294967291 /f
add 'HKCU\K' /v Bin /t REG_BINARY /d 00ff10 /f
add 'HKCU\K' /v Multi /t REG_MULTI_SZ /s , /d 'a,bc' /f
add 'HKCU\K' /v Q /t REG_QWORD /d 0x100000000 /f
add 'HKLM\Software\Ostrel' /ve /d dflt
add 'HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run' /v Korvanta /d '"/opt/k v/korvanta" -tray'
add 'HKCU\K' /v w /t REG_DWORD /d 12x
add 'HKCU\K' /v w /t REG_BINARY /d abc
add 'HKXX\Software'
query 'HKCU\K' /bogus
query 'HKEY_CURRENT_USER\software\korvanta' /v Num
query 'HKCU\K' /s
delete 'HKCU\K' /va /f
delete 'HKCU\K' /v nope /f
export 'HKCU\SOFTWARE\Korvanta' out.reg /y
import in.reg
frobnicate
LINES
pieces "$(cat "$out/hive/regedit4-deletions.reg")" import in.reg >"$out/reg_tool/import-regedit4"
cp "$out/hive/export-utf16.reg" "$work/wide" && { cat "$work/wide"; pieces "" import in.reg; } >"$out/reg_tool/import-utf16-with-nul"

# --- INI and services files --------------------------------------------------
for f in /etc/xdg/*.ini /usr/share/*/*.ini /etc/*.conf; do
  [[ -f "$f" && $(stat -c %s "$f") -lt 8192 ]] || continue
  cp "$f" "$out/ini/$(basename "$f")"
done 2>/dev/null || true
head -c 4000 /etc/services >"$out/services/etc-services-head"
tail -c 4000 /etc/services >"$out/services/etc-services-tail"

# --- captures in a network namespace -----------------------------------------
if [[ $(id -u) -eq 0 ]] && command -v tcpdump >/dev/null; then
  ns="kvseed$$"
  ip netns add "$ns"
  ip netns exec "$ns" ip link set lo up
  ip netns exec "$ns" ip link add va type veth peer name vb
  ip netns exec "$ns" ip addr add 10.77.0.1/24 dev va
  ip netns exec "$ns" ip link set va up
  ip netns exec "$ns" ip link set vb up
  traffic() {
    ip netns exec "$ns" python3 - <<'PY'
import socket
def csum(b):
    b += b"\0" * (len(b) % 2)
    s = sum(b[i] << 8 | b[i + 1] for i in range(0, len(b), 2))
    s = (s >> 16) + (s & 0xFFFF); s += s >> 16
    return (~s) & 0xFFFF
echo = bytearray(b"\x08\0\0\0\x12\x34\0\x01" + b"ping" * 8)
echo[2:4] = csum(bytes(echo)).to_bytes(2, "big")
icmp = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
icmp.sendto(bytes(echo), ("10.77.0.1", 0))
icmp6 = socket.socket(socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_ICMPV6)
icmp6.sendto(b"\x80\0\0\0\x12\x34\0\x01" + b"ping" * 8, ("::1", 0))
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 8080)); srv.listen(1)
c = socket.create_connection(("127.0.0.1", 8080)); s, _ = srv.accept()
c.sendall(b"GET / HTTP/1.0\r\n\r\n"); s.recv(100); s.sendall(b"HTTP/1.0 200 OK\r\n\r\nhi"); c.recv(100)
c.close(); s.close(); srv.close()
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.sendto(b"\x12\x34" + b"\0" * 30, ("127.0.0.1", 53))
u6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM); u6.sendto(b"x" * 20, ("::1", 123))
PY
  }
  # byte 0: link type index (0 Ethernet, 6 Linux SLL), byte 1: log type and filters, byte 2 odd: pcap file
  for shape in "lo:0:\x00\x01\x01" "any:1:\x06\x3a\x01" "lo:2:\x00\x05\x01"; do
    IFS=: read -r dev tag prefix <<<"$shape"
    ip netns exec "$ns" tcpdump -q -U -s 200 -i "$dev" -w "$work/cap-$tag.pcap" 2>/dev/null &
    pid=$!
    sleep 1
    traffic
    sleep 0.5
    kill -INT "$pid"; wait "$pid" || true
    { printf "$prefix"; cat "$work/cap-$tag.pcap"; } >"$out/records/capture-$dev-$tag"
  done
fi
echo "seeds in $out"
