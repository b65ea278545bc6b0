#!/usr/bin/env bash
# Converts a ~50 MB ConvertTo-Xml style document with our reader and checks it
# with `xmllint --noout`, side by side. Fails when ours is slower than xmllint
# or needs more than 4x the input in peak memory.
# Usage: bench/xml_vs_xmllint.sh [build folder with bench_xml_to_json] [megabytes]
set -euo pipefail

build=${1:-build/native}
megabytes=${2:-50}
bench="$build/bench/bench_xml_to_json"
[ -x "$bench" ] || { echo "no $bench: build the target bench_xml_to_json first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
doc="$work/objects.xml"
"$bench" --generate "$doc" "$megabytes"
size=$(stat -c %s "$doc")

# Prints "<seconds> <peak KiB>" of one command.
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null
  cat "$work/time"
}

read -r our_s our_kb < <(measure "$bench" --convert "$doc")
read -r lint_s lint_kb < <(measure xmllint --noout "$doc")

printf 'input      %d bytes\n' "$size"
printf 'ours       %6.2f s  %8d KiB peak\n' "$our_s" "$our_kb"
printf 'xmllint    %6.2f s  %8d KiB peak\n' "$lint_s" "$lint_kb"

status=0
if awk -v a="$our_s" -v b="$lint_s" 'BEGIN { exit !(a > b) }'; then
  echo "FAIL: slower than xmllint" >&2
  status=1
fi
if [ $((our_kb * 1024)) -gt $((size * 4)) ]; then
  echo "FAIL: peak memory above 4x the input" >&2
  status=1
fi
exit $status
