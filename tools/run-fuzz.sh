#!/bin/bash
# Runs the fuzz target for a bounded time from the seed corpus, then reports
# executions and coverage. New inputs it finds collect in the build folder's
# corpus, never in the repository's seeds. A crash leaves its input in the
# build folder and fails the run.
# Usage: tools/run-fuzz.sh BUILD_DIR SECONDS
set -o pipefail
build=$1
seconds=$2
target=$build/fuzz/fuzz_spot_paint
work=$build/corpus
mkdir -p "$work"
log=$build/fuzz.log
# -close_fd_mask=1 keeps the buffer layer's allocation-failure messages (on
# standard output) out of the report.
"$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -close_fd_mask=1 -artifact_prefix="$build/" "$work" fuzz/corpus >"$log" 2>&1
status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
corpus=$(ls "$work" | wc -l)
if [ $status -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz: FAILED after ${runs:-?} executions (log: $log)"
    exit 1
fi
echo "fuzz: ${runs} executions in ${seconds} s, ${cov} (edges, features), corpus ${corpus} inputs"
