#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (build/fuzz) and runs each in turn for the
# given seconds (default 60), starting from its corpus (fuzz/corpus/<target>/) and its dictionary
# (fuzz/dict/<target>.dict, when there is one). Inputs the fuzzer adds go to
# build/fuzz/corpus/<target>/, findings (crash-, leak-, timeout-, oom- files) to
# build/fuzz/findings/. Each input may take at most 1 s and 256 MB; inputs go up to 64 KB.
# Prints per target: executions, coverage (edges), inputs kept and findings.
# Usage: scripts/fuzz.sh [seconds-per-target] [target ...]
#   FUZZ_JOBS: build jobs (default 2); FUZZ_NO_BUILD=1: run what build/fuzz holds (for several
#   runs at once over different targets).
# Exits non-zero when a target made a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh packages-build.txt packages-fuzz.txt
seconds=${1:-60}
[[ $# -gt 0 ]] && shift
out=build/fuzz
if [[ -z ${FUZZ_NO_BUILD:-} ]]; then
    CC=clang CXX=clang++ cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTLN_FUZZ=ON \
        -DTLN_BUILD_TESTS=OFF -DTLN_BUILD_BENCH=OFF >/dev/null
    cmake --build "$out" --parallel "${FUZZ_JOBS:-2}" --target tln_fuzz_targets >/dev/null
fi

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
    for f in fuzz/targets/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
mkdir -p "$out/findings"
failed=0
printf '%-14s %12s %8s %8s %9s\n' target executions edges inputs findings
for t in "${targets[@]}"; do
    corpus=$out/corpus/$t
    mkdir -p "$corpus"
    dict=()
    [[ -f fuzz/dict/$t.dict ]] && dict=(-dict="fuzz/dict/$t.dict")
    log=$out/$t.log
    before=$(find "$out/findings" -name "$t-*" | wc -l)
    "$out/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=65536 -timeout=1 -rss_limit_mb=256 \
        -print_final_stats=1 -artifact_prefix="$out/findings/$t-" "${dict[@]}" "$corpus" "fuzz/corpus/$t" \
        >"$log" 2>&1 || true
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
    edges=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo 0)
    kept=$(find "$corpus" -type f | wc -l)
    found=$(($(find "$out/findings" -name "$t-*" | wc -l) - before))
    printf '%-14s %12s %8s %8s %9s\n' "$t" "${execs:-0}" "${edges:-0}" "$kept" "$found"
    if [[ $found -gt 0 ]]; then
        failed=1
        grep -m1 -E 'ERROR|SUMMARY|Test unit written' "$log" | sed 's/^/    /' || true
    fi
done
exit "$failed"
