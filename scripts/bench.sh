#!/usr/bin/env bash
# Sets up, builds the native preset and runs every benchmark in bench/. They
# are run by hand, not by the test suite: the figures depend on the machine,
# so run them on a quiet one, and more than once.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" \
  --target scripting-plugin bench_plugin_driver bench_xml_to_json

status=0
for bench in bench/*.sh; do
  echo "== $(basename "$bench" .sh)"
  "$bench" build/native || status=1
  echo
done
[ "$status" -eq 0 ] && echo "all benchmarks met their targets" || echo "some targets were missed"
exit $status
