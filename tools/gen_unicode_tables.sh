#!/usr/bin/env bash
# Regenerates the checked-in Unicode property tables from the installed ICU (libicu-dev).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -O2 -Wall -Wextra -o "$tmp/gen" "$root/tools/gen_unicode_tables.cpp" $(pkg-config --cflags --libs icu-uc 2>/dev/null || echo -licuuc)
"$tmp/gen" "$root/native/quvex-format/src/unicode_tables.cpp"
