#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each from its seed corpus for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${QUVEX_FUZZ_SECONDS:-20}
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

status=0
for bin in build/fuzz/fuzz/fuzz_*; do
  name=${bin##*/fuzz_}
  corpus="fuzz/corpus/$name"
  work="build/fuzz/corpus/$name"
  mkdir -p "$work" build/fuzz/artifacts
  [ -d "$corpus" ] && cp -n "$corpus"/* "$work"/ 2>/dev/null || true
  budget=$seconds
  # The whole-document parser sees the most hostile input; it gets a longer run.
  [ "$name" = quvex_parser ] && budget=$((seconds * 3))
  if "$bin" -max_total_time="$budget" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
       -artifact_prefix=build/fuzz/artifacts/"$name"- "$work" >"$logs/fuzz-$name.log" 2>&1; then
    echo "  fuzz $name: $(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)' "$logs/fuzz-$name.log" | tail -n 1 | cut -c1-80)"
  else
    echo "  fuzz $name: FAILED"
    tail -n 40 "$logs/fuzz-$name.log"
    status=1
  fi
done
exit $status
