#!/usr/bin/env bash
# Installs what is missing, builds the demo configuration (the program, its tests, the demo
# service and the tools) and runs the whole suite: unit, behaviour, conformance and end-to-end;
# then builds the product configuration, the one users install, and runs its tests (everything
# but the end-to-end cases, which need the demo service: unit, behaviour and the package's).
# Arguments go to the demo suite's ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset demo
cmake --build --preset demo -j "$(nproc)"

status=0
ctest --preset demo -j "$(nproc)" "$@" | tee build/demo/ctest-output.txt || status=${PIPESTATUS[0]}

# The conformance figures the URL tests print, which ctest keeps in its log.
log=build/demo/Testing/Temporary/LastTest.log
if [[ -f $log ]]; then
  echo
  echo "URL conformance and differential figures:"
  grep -E '^[A-Za-z0-9_.-]+\.json: [0-9]+ passed|^differential against' "$log" |
    sed -e 's/, / \/ /g' -e 's/^/  /' || true
  echo
fi

product=0
cmake --preset default
cmake --build --preset default -j "$(nproc)"
ctest --preset default -j "$(nproc)" | tee build/default/ctest-output.txt || product=${PIPESTATUS[0]}

# ctest's own summaries close the output.
echo
echo "Product build (build/default):"
sed -n '/tests passed, /,$p' build/default/ctest-output.txt
echo
echo "Demo build (build/demo):"
sed -n '/tests passed, /,$p' build/demo/ctest-output.txt
((status == 0)) || exit "$status"
exit "$product"
