#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Korvanta need.
# Idempotent: when every package is already installed it installs nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  qt6-base-dev libqt6svg6 libpcap-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev libasan8 libubsan1 libtsan2
  iproute2 libcap2-bin tcpdump time desktop-file-utils appstream man-db
  python3 python3-pyatspi at-spi2-core dbus-daemon xvfb xauth xdotool openbox trayer x11-utils x11-apps imagemagick
  fonts-dejavu-core fonts-liberation2 fonts-noto-core
  haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils python3-dbus
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
