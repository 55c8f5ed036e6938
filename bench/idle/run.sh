#!/usr/bin/env bash
# The idle program against a bare Qt tray program, side by side under Xvfb.
set -euo pipefail
build=${1:-build}
exec python3 "$(dirname "$0")/idle_bench.py" "$build" "${@:2}"
