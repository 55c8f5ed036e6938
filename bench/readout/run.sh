#!/usr/bin/env bash
# Prints the cost of one readout tick and of the alternatives, in one run.
set -euo pipefail
build=${1:-build}
exec "$build/bin/readout_bench"
