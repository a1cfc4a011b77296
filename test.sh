#!/usr/bin/env bash
# Installs what is missing (the test tools too), builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole test suite. Then builds the test groups whose
# tests run threads (CTest label "threads") a second time with ThreadSanitizer and runs them.
# Every fuzz target replays its corpus as a test of the first run (the long fuzz runs are
# scripts/fuzz.sh, not part of this). Extra arguments go to both CTest runs.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh packages-build.txt packages-test.txt
# Every include must point down the declared order of the libraries: checked before the build,
# so that a wrong one fails at once.
echo "== The includes against the layers"
python3 scripts/check-layers.py
werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON
jobs=$(nproc)
# The compilers run two more jobs than there are cores (Ninja's own default): a job that waits on
# the disk leaves its core to another, and on a machine shared with other work the build gets a
# fair share of the cores instead of half of them.
buildjobs=$((jobs + 2))
# Many tests wait on pseudo-terminals, child programs and sockets rather than compute, so CTest
# runs twice as many at once as there are cores.
testjobs=$((jobs * 2))
# The scenarios of the simulated house (label "system") run for minutes and mostly wait on the
# program they started: its search's line tests and time-outs, its stops and starts. They take
# slots of their own ("house"), so that they do not hold the slots of the CPU-bound tests
# ("cores") while they wait; three a core, as their programs compute little (a scenario's
# program takes 10 to 25 % of a core; on two cores beside two busy loops, one scenario a core
# left the loops 87 % of the cores and each took as long as on an idle machine, and four at once
# beside three loops a core passed as they pass alone), and their deadlines must still hold.
housejobs=$((jobs * 3))
resources=$PWD/build/ctest-resources.json
mkdir -p build
printf '{"version":{"major":1,"minor":0},"local":[{"cores":[{"id":"all","slots":%d}],"house":[{"id":"all","slots":%d}]}]}\n' \
    "$testjobs" "$housejobs" > "$resources"
export QT_QPA_PLATFORM=offscreen
failed=0
# The summary at the end lists the failures of this run only.
rm -f build/asan/Testing/Temporary/LastTestsFailed.log build/tsan/Testing/Temporary/LastTestsFailed.log

echo "== The whole suite with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTLN_SANITIZE=ON -DTLN_WERROR="$werror"
cmake --build build/asan --parallel "$buildjobs"

# The second build (ThreadSanitizer, only the threaded groups and the libraries they use; no
# benchmarks) runs while the first build's tests run, at the lowest priority: many of those tests
# wait on pseudo-terminals and child programs, and the compiler takes only the time they leave
# idle, so their deadlines hold. Its output goes to a log that is shown when it fails.
echo "== Building the test groups that run threads with ThreadSanitizer, in the background"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTLN_TSAN=ON -DTLN_WERROR="$werror" \
    -DTLN_BUILD_BENCH=OFF
idle=(nice -n 19)
chrt --idle 0 true 2>/dev/null && idle=(chrt --idle 0 nice -n 19)
# In a process group of its own, so that an interrupted run ends the whole build with it.
setsid "${idle[@]}" cmake --build build/tsan --parallel "$buildjobs" --target tln_threaded_tests \
    > build/tsan-build.log 2>&1 &
tsan_build=$!
trap 'kill -- -"$tsan_build" 2>/dev/null || true' EXIT

# AddressSanitizer's options are built into the programs (cmake/SanitizerOptions.cpp). The first
# run's tests run in a process group of their own, ended with the script.
LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp} \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    setsid ctest --test-dir build/asan --output-on-failure --parallel $((testjobs + housejobs)) --resource-spec-file "$resources" \
    --timeout 600 "$@" &
asan_tests=$!
trap 'kill -- -"$tsan_build" 2>/dev/null || true; kill -- -"$asan_tests" 2>/dev/null || true' EXIT
# The second run's tests start only after the first run's: beside its house scenarios, whose
# programs must keep their deadlines, eight threaded tests under ThreadSanitizer (with a warm
# compiler cache their build is done within minutes) starved those programs on eight cores
# (load 60: a search that overran its limit, a refresh pass 6 to 11 s late).
wait "$asan_tests" || failed=1

# On a machine whose cores other work keeps busy, the build at idle priority gets next to no
# time. Whatever is left of it once the first run's tests have ended runs at normal priority
# (Ninja keeps what was built).
if kill -0 "$tsan_build" 2>/dev/null; then
    echo "== Finishing the ThreadSanitizer build at normal priority"
    kill -- -"$tsan_build" 2>/dev/null || true
    wait "$tsan_build" 2>/dev/null || true
    setsid cmake --build build/tsan --parallel "$buildjobs" --target tln_threaded_tests >> build/tsan-build.log 2>&1 &
    tsan_build=$!
fi
tsan_built=0
wait "$tsan_build" && tsan_built=1

# A test with a race report fails (ThreadSanitizer's exit code 66). Without a filter of the
# caller's, finding no labelled test is a failure too (a lost label must not pass as a clean run).
echo "== The test groups that run threads, with ThreadSanitizer"
if [[ $tsan_built -eq 1 ]]; then
    none=error
    [[ $# -gt 0 ]] && none=ignore
    # One test a core: ThreadSanitizer slows every thread several times, each of these tests
    # runs several threads, and the simulated devices answer from threads of the tests, which
    # must still answer within the devices' time-outs (one test for every two cores left the
    # second core to the busy loop beside it on a shared machine: eight minutes for a run that
    # is mostly waiting).
    tsanjobs=$jobs
    TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$PWD/tests/tsan.supp:history_size=7:second_deadlock_stack=1} \
        ctest --test-dir build/tsan --output-on-failure --parallel "$tsanjobs" --timeout 600 \
        --label-regex '^threads$' --no-tests="$none" "$@" || failed=1
else
    echo "The ThreadSanitizer build failed:"
    tail -n 100 build/tsan-build.log
    failed=1
fi

# A summary at the very end, where a shortened log still shows it: the tests that failed.
if [[ $failed -ne 0 ]]; then
    echo "== Failed"
    for b in build/asan build/tsan; do
        f=$b/Testing/Temporary/LastTestsFailed.log
        if [[ -s $f ]]; then sed "s#^#$b: #" "$f"; fi
    done
    # And the last lines each failed test printed, so that a log cut to its end still says why.
    for b in build/asan build/tsan; do
        f=$b/Testing/Temporary/LastTestsFailed.log
        log=$b/Testing/Temporary/LastTest.log
        [[ -s $f && -s $log ]] || continue
        while IFS=: read -r _ name; do
            echo "-- $b: $name"
            awk -v n="\"$name\"" '$1 == n && $2 == "start" {on = 1; next}
                $1 == n && $2 == "end" {on = 0} on' "$log" | tail -n 60
        done < "$f"
    done
fi
exit "$failed"
