#!/usr/bin/env bash
# What the plugin adds around a script, end to end, side by side with bash
# running the same script alone:
#   - a one-line task (echo hello), RUNS runs of each, interleaved: median wall
#     time of the plugin at most 2x that of bash;
#   - a task printing MEGABYTES of text: the plugin's whole response read,
#     against the script writing to /dev/null: wall time at most 3x, and the
#     plugin's peak memory at most 3x the output.
# Exits non-zero when a target is missed.
# Usage: bench/plugin_overhead.sh [build folder] [runs] [megabytes]
set -euo pipefail

build=${1:-build/native}
runs=${2:-30}
megabytes=${3:-100}
driver="$build/bench/bench_plugin_driver"
plugin="$build/scripting-plugin"
for f in "$driver" "$plugin"; do
  [ -x "$f" ] || { echo "no $f: build scripting-plugin and bench_plugin_driver first" >&2; exit 2; }
done

status=0
"$driver" overhead "$plugin" "$runs" || status=$?
echo
"$driver" output "$plugin" "$megabytes" 3 || { s=$?; [ "$s" -gt "$status" ] && status=$s; }
exit $status
