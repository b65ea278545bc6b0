#!/usr/bin/env bash
# Sets up, builds every preset and runs every test: unit and end-to-end tests
# of the Linux build, the unit tests again under ASan + UBSan, the end-to-end
# suite against the Windows build under Wine, and a short run of each fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

fuzz_seconds="${FUZZ_SECONDS:-30}"

echo "== native build"
./scripts/build.sh native
ctest --test-dir build/native -L unit --output-on-failure -j "$(nproc)"
ctest --test-dir build/native -L e2e --output-on-failure -j 1

echo "== sanitizer build (ASan + UBSan)"
./scripts/build.sh asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -L unit --output-on-failure -j "$(nproc)"

echo "== Windows build under Wine"
./scripts/build.sh windows
# Wine brings DLLs that Windows lacks (zlib1.dll among them), so a missing
# one would not show under Wine: the executable may import system DLLs only.
extra_dlls=$(x86_64-w64-mingw32-objdump -p build/windows/scripting-plugin.exe |
  awk '/DLL Name:/ {print $3}' |
  grep -viE '^(kernel32|advapi32|bcrypt|dbghelp|msvcrt|ntdll|user32|shell32|ole32|ws2_32|userenv|wtsapi32)\.dll$' || true)
[ -z "$extra_dlls" ] || { echo "scripting-plugin.exe needs DLLs that Windows lacks:" $extra_dlls; exit 1; }
# Explorer and the agent read the version from the executable's resource.
strings -el build/windows/scripting-plugin.exe | grep -x '1\.0\.1131\.0' >/dev/null ||
  { echo "scripting-plugin.exe carries no version resource 1.0.1131.0"; exit 1; }
source scripts/wine-env.sh
wine_prepare
PLUGIN_E2E_BINARY="$PWD/build/windows/scripting-plugin.exe" PLUGIN_E2E_RUNNER="$WINE_LOADER" \
  ctest --test-dir build/native -L e2e --output-on-failure -j 1
cpack --config build/windows/CPackConfig.cmake >/dev/null
echo "package: $(ls build/windows/packages/*.zip)"

echo "== fuzzing, ${fuzz_seconds}s per target"
./scripts/build.sh fuzz
mkdir -p build/fuzz/corpus
for target in build/fuzz/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  mkdir -p "build/fuzz/corpus/$name"
  "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
    "build/fuzz/corpus/$name" >"build/fuzz/$name.log" 2>&1 ||
    { tail -n 40 "build/fuzz/$name.log"; echo "$name found a failure"; exit 1; }
  echo "$name: $(grep -E '^(#[0-9]+|Done)' "build/fuzz/$name.log" | tail -n 1)"
done
echo "all tests passed"
