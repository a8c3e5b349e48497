#!/usr/bin/env bash
# Runs every test: native and Python tests of a release build, the same tests under the address and
# undefined-behaviour sanitizers, then each fuzz target for a bounded time. Installs what it needs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
"$root/tools/bootstrap.sh" --tests

jobs=$(nproc)
logs="$root/build/logs"
mkdir -p "$logs"
status=0

summary() {
  # Each runner's own summary: GoogleTest's PASSED/FAILED lines, pytest's last line.
  grep -E '^[0-9]+: (\[  PASSED  \]|\[  FAILED  \]|[0-9]+ (passed|failed)|=+ .*(passed|failed))' "$1" \
    | sed -E 's/^[0-9]+: /  /' || true
  grep -E 'tests passed|tests failed' "$1" | sed 's/^/  /' || true
}

run_preset() {
  local preset=$1
  echo "== $preset: build"
  cmake --preset "$preset" >"$logs/$preset-configure.log" 2>&1 || { cat "$logs/$preset-configure.log"; return 1; }
  cmake --build --preset "$preset" -j "$jobs" >"$logs/$preset-build.log" 2>&1 || { tail -n 60 "$logs/$preset-build.log"; return 1; }
  echo "== $preset: test"
  local rc=0
  ctest --preset "$preset" -j "$jobs" -V >"$logs/$preset-test.log" 2>&1 || rc=$?
  summary "$logs/$preset-test.log"
  if [ $rc -ne 0 ]; then
    grep -E -B2 -A40 '(\[  FAILED  \]|FAILED|Error|ERROR|AddressSanitizer|runtime error)' "$logs/$preset-test.log" | head -n 200
  fi
  return $rc
}

# The include check reads each file as every preset compiles it: from their compile databases.
echo "== configure"
for preset in release asan fuzz; do
  cmake --preset "$preset" >"$logs/$preset-configure.log" 2>&1 || { cat "$logs/$preset-configure.log"; status=1; }
done
echo "== include directions"
python3 "$root/tools/check_includes.py" || status=1
python3 "$root/tools/check_includes.py" --self-test || status=1
run_preset release || status=1
run_preset asan || status=1
"$root/tools/fuzz.sh" || status=1

if [ $status -eq 0 ]; then echo "ALL TESTS PASSED"; else echo "SOME TESTS FAILED"; fi
exit $status
