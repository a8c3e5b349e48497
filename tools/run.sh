#!/usr/bin/env bash
# The main job: builds the module and the worker, then uses them on real files.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
"$root/tools/bootstrap.sh"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null
export PYTHONPATH="$root/build/release/python"
export QUVEX_OFFICE_WORKER="$root/build/release/bin/Quvex.Office.Worker"
"$root/.deps/python3.14/python3.14" "$root/tools/demo.py"
echo
"$root/.deps/python3.14/python3.14" "$root/tools/demo_worker.py" "$QUVEX_OFFICE_WORKER"
