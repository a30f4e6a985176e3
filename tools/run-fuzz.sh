#!/bin/bash
# Runs the fuzz target for a bounded time from the seed corpus, in JOBS
# parallel workers (1 by default) that share one working corpus, then reports
# the executions summed over the workers and the coverage of the corpus they
# built together (replayed once: edges found by several workers count once).
# New inputs collect in the build folder's corpus, never in the repository's
# seeds. A crash leaves its input in the build folder and fails the run.
# The target checks standard output itself, so it stays open.
# Usage: tools/run-fuzz.sh BUILD_DIR SECONDS [JOBS]
set -o pipefail
build=$(cd "$1" && pwd) || exit 1
seconds=$2
jobs=${3:-1}
seeds=$(cd "$(dirname "$0")/.." && pwd)/fuzz/corpus
target=$build/fuzz/fuzz_spot_paint
work=$build/corpus
logs=$build/fuzz-logs
rm -rf "$logs"
mkdir -p "$work" "$logs"
# Inputs that run faster are mutated more often (up to 30 times): the few
# large calls the target makes would otherwise take most of the time.
options=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
         -entropic_scale_per_exec_time=1 -artifact_prefix="$build/")
# With -jobs each worker writes fuzz-N.log in the current folder.
if [ "$jobs" -gt 1 ]; then
    (cd "$logs" && "$target" "${options[@]}" -jobs="$jobs" -workers="$jobs" "$work" "$seeds" \
        >"$logs/main.log" 2>&1)
else
    "$target" "${options[@]}" "$work" "$seeds" >"$logs/fuzz-0.log" 2>&1
fi
status=$?
runs=$(cat "$logs"/fuzz-*.log | sed -n 's/^stat::number_of_executed_units: *//p' |
       awk '{ s += $1 } END { print s + 0 }')
if [ $status -ne 0 ]; then
    failed=$(grep -l -E '^(==[0-9]+== *)?ERROR|^fuzz_spot_paint:' "$logs"/fuzz-*.log | head -1)
    tail -n 40 "${failed:-$logs/fuzz-0.log}"
    # The target says why it trapped before the stack trace.
    grep -h -A3 '^fuzz_spot_paint:' "${failed:-$logs/fuzz-0.log}"
    echo "fuzz: FAILED after ${runs} executions (logs: $logs)"
    exit 1
fi
"$target" -runs=0 "$work" "$seeds" >"$logs/replay.log" 2>&1
cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$logs/replay.log" | tail -1)
corpus=$(ls "$work" | wc -l)
echo "fuzz: ${runs} executions in ${seconds} s over ${jobs} worker(s) ($((runs / seconds))/s)," \
     "${cov} (edges, features) in their corpus of ${corpus} inputs"
