#!/usr/bin/env bash
# Installs what is missing, builds the demo configuration (the program, its tests, the demo
# service and the tools) and runs the whole suite: unit, behaviour, conformance and end-to-end.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset demo
cmake --build --preset demo -j "$(nproc)"
ctest --preset demo -j "$(nproc)" "$@"
