#!/usr/bin/env bash
# Sets up, builds the Linux plugin and runs a sample task end to end.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh native
echo "== the plugin's version record"
build/native/scripting-plugin Version
echo
echo "== a bash task through the plugin"
build/native/tools/run-task tests/fixtures/samples/hello.sh
echo
echo "== XML object output turned into JSON"
build/native/tools/run-task --format json tests/fixtures/samples/objects.sh
