#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each from its seed corpus for a bounded time,
# as many at once as there are cores.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${QUVEX_FUZZ_SECONDS:-8}
jobs=$(nproc)
logs="$root/build/logs"
mkdir -p "$logs"

if ! ls fuzz/*.cpp >/dev/null 2>&1; then
  echo "== fuzz: no targets"
  exit 0
fi
echo "== fuzz: build"
cmake --preset fuzz >"$logs/fuzz-configure.log" 2>&1 || { cat "$logs/fuzz-configure.log"; exit 1; }
cmake --build --preset fuzz -j "$jobs" >"$logs/fuzz-build.log" 2>&1 || { tail -n 60 "$logs/fuzz-build.log"; exit 1; }

run_one() {
  local bin=$1 seconds=$2 root=$3
  local name=${bin##*/fuzz_}
  local corpus="$root/fuzz/corpus/$name" work="$root/build/fuzz/corpus/$name" log="$root/build/logs/fuzz-$name.log"
  mkdir -p "$work" "$root/build/fuzz/artifacts"
  [ -d "$corpus" ] && cp -n "$corpus"/* "$work"/ 2>/dev/null || true
  local budget=$seconds
  # The whole-document parser sees the most hostile input; it gets a longer run.
  [ "$name" = quvex_parser ] && budget=$((seconds * 3))
  if "$bin" -max_total_time="$budget" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
       -artifact_prefix="$root/build/fuzz/artifacts/$name-" "$work" >"$log" 2>&1; then
    echo "  fuzz $name: $(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -n 1 | cut -c1-80)"
  else
    echo "  fuzz $name: FAILED"
    tail -n 40 "$log"
    return 1
  fi
}
export -f run_one

# The longest run first, so it overlaps the others.
targets=$(ls build/fuzz/fuzz/fuzz_* | awk '/fuzz_quvex_parser$/ {print; next} {rest = rest $0 "\n"} END {printf "%s", rest}')
status=0
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$root" || status=1
exit $status
