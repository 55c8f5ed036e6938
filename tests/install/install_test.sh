#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks that every file is
# there, that the desktop entry and the AppStream file validate, and that
# every manual page renders without warnings.
set -euo pipefail
build=$1
for tool in desktop-file-validate appstreamcli man; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR="$dest" cmake --install "$build" --prefix /usr/local >/dev/null
root="$dest/usr/local"

fail=0
expect() { [ -e "$root/$1" ] || { echo "missing: $1"; fail=1; }; }
for program in korvanta korvanta-capture korvanta-reg; do
  expect "bin/$program"
  [ -x "$root/bin/$program" ] || { echo "not executable: bin/$program"; fail=1; }
  expect "share/man/man1/$program.1"
done
expect share/applications/korvanta.desktop
expect share/metainfo/io.github.korvanta.korvanta.metainfo.xml
expect share/icons/hicolor/scalable/apps/korvanta.svg
for size in 16 22 24 32 48 64 128 256; do
  expect "share/icons/hicolor/${size}x${size}/apps/korvanta.png"
done
expect share/korvanta/skin.smf

desktop-file-validate "$root/share/applications/korvanta.desktop" || fail=1
appstreamcli validate --no-net "$root/share/metainfo/io.github.korvanta.korvanta.metainfo.xml" \
  >/dev/null || { echo "metainfo does not validate"; fail=1; }
for page in "$root"/share/man/man1/*.1; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || { echo "$(basename "$page"): $warnings"; fail=1; }
done

[ $fail -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $fail
