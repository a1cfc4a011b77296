#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (build/fuzz) and runs each in turn for the
# given seconds (default 60), starting from its corpus (fuzz/corpus/<target>/) and its dictionary
# (fuzz/dict/<target>.dict, when there is one). Inputs the fuzzer adds go to
# build/fuzz/corpus/<target>/, findings (crash-, leak-, timeout-, oom- files) to
# build/fuzz/findings/. Each input may take at most 1 s (FUZZ_TIMEOUT: other seconds, for a
# machine busy with other work, where a starved process misses 1 s) and 256 MB; inputs go up to
# 64 KB. The process's memory is held to 256 MB as well, with AddressSanitizer's quarantine of
# freed memory (kept to catch a use after free) at 32 MB: at its default of 256 MB the freed
# memory it keeps alone outgrew the limit after a few thousand inputs and was taken for a leak,
# while at 32 MB a target's memory stays flat and only memory it really keeps grows to the limit.
# ASAN_OPTIONS given to the script come after these and win.
# A target also stops after FUZZ_RUNS executions when that is set.
# Prints per target: executions, seconds taken, coverage (edges and features), inputs kept in
# build/fuzz/corpus/<target>/, peak memory (MB), the slowest input (s) and findings.
# Usage: scripts/fuzz.sh [seconds-per-target] [target ...]
#   FUZZ_JOBS: build jobs (default 2); FUZZ_NO_BUILD=1: run what build/fuzz holds (for several
#   runs at once over different targets); FUZZ_RUNS: executions per target (default: no limit).
# Exits non-zero when a target made a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh packages-build.txt packages-fuzz.txt
seconds=${1:-60}
[[ $# -gt 0 ]] && shift
out=build/fuzz
if [[ -z ${FUZZ_NO_BUILD:-} ]]; then
    # -O1 with line tables: asserts stay on, stacks stay readable, and the targets run several
    # times faster than unoptimised code under the sanitizers.
    CC=clang CXX=clang++ cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTLN_FUZZ=ON \
        -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
        -DTLN_BUILD_TESTS=OFF -DTLN_BUILD_BENCH=OFF >/dev/null
    cmake --build "$out" --parallel "${FUZZ_JOBS:-2}" --target tln_fuzz_targets >/dev/null
fi

export ASAN_OPTIONS="quarantine_size_mb=32${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
    for f in fuzz/targets/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
mkdir -p "$out/findings"
failed=0
stat() { grep -o "stat::$1: *[0-9.]*" "$2" | grep -o '[0-9.]*$' || true; }
printf '%-14s %12s %7s %7s %8s %7s %6s %7s %9s\n' \
    target executions seconds edges features inputs rss-mb slowest findings
for t in "${targets[@]}"; do
    corpus=$out/corpus/$t
    mkdir -p "$corpus"
    dict=()
    [[ -f fuzz/dict/$t.dict ]] && dict=(-dict="fuzz/dict/$t.dict")
    log=$out/$t.log
    before=$(find "$out/findings" -name "$t-*" | wc -l)
    started=$SECONDS
    "$out/fuzz/fuzz_$t" -max_total_time="$seconds" -runs="${FUZZ_RUNS:--1}" -max_len=65536 -timeout="${FUZZ_TIMEOUT:-1}" \
        -rss_limit_mb=256 -print_final_stats=1 -artifact_prefix="$out/findings/$t-" "${dict[@]}" \
        "$corpus" "fuzz/corpus/$t" >"$log" 2>&1 || true
    took=$((SECONDS - started))
    # The final statistics are missing when the run stopped at a finding: the last status line
    # then tells how far it got.
    execs=$(stat number_of_executed_units "$log")
    [[ -z $execs ]] && execs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true)
    edges=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
    features=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
    rss=$(stat peak_rss_mb "$log")
    slowest=$(stat slowest_unit_time_sec "$log")
    kept=$(find "$corpus" -type f | wc -l)
    found=$(($(find "$out/findings" -name "$t-*" | wc -l) - before))
    printf '%-14s %12s %7s %7s %8s %7s %6s %7s %9s\n' "$t" "${execs:-0}" "$took" "${edges:-0}" \
        "${features:-0}" "$kept" "${rss:--}" "${slowest:--}" "$found"
    if [[ $found -gt 0 ]]; then
        failed=1
        grep -m1 -E 'ERROR|SUMMARY|Test unit written' "$log" | sed 's/^/    /' || true
    fi
done
exit "$failed"
