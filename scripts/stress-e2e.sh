#!/usr/bin/env bash
# Runs the end-to-end cases several times while every core is kept busy, the way a loaded
# desktop starves the program and the window manager: stress-e2e.sh [ROUNDS] [ctest args...]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
shift || true

stress-ng --cpu "$(nproc)" --cpu-method matrixprod --quiet &
load=$!
trap 'kill "$load" 2>/dev/null; wait "$load" 2>/dev/null || true' EXIT

status=0
for ((i = 1; i <= rounds; i++)); do
  echo "round $i of $rounds, load: $(cut -d' ' -f1-3 /proc/loadavg)"
  ctest --preset demo -L e2e --output-on-failure "$@" || status=1
done
exit "$status"
