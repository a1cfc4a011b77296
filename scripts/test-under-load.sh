#!/usr/bin/env bash
# The test suite as on a busy shared CI machine with two cores: ./test.sh runs pinned to cores 0
# and 1 (taskset; nproc then counts two, so the builds and CTest size themselves to them) while a
# busy loop runs pinned to each of the same cores. The loops end when the run ends, however it
# ends. Arguments go to ./test.sh (to CTest, e.g. -R '^DayInMinutes'); with --run the rest is
# the command to run instead, e.g.
#   scripts/test-under-load.sh --run ctest --test-dir build/asan -R KillNine --output-on-failure
# TLN_LOAD_CORES sets other cores (a comma list). Exits with the run's exit code.
set -euo pipefail
cd "$(dirname "$0")/.."
cores=${TLN_LOAD_CORES:-0,1}
command=(./test.sh "$@")
if [[ "${1:-}" == "--run" ]]; then
    shift
    command=("$@")
fi

loops=()
stop_loops() {
    for pid in "${loops[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${loops[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    loops=()
}
trap stop_loops EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for core in ${cores//,/ }; do
    taskset -c "$core" bash -c 'while :; do :; done' &
    loops+=("$!")
done

start=$SECONDS
status=0
taskset -c "$cores" "${command[@]}" || status=$?
took=$((SECONDS - start))
echo "== ${command[*]} on cores $cores beside ${#loops[@]} busy loops: exit $status after $((took / 60)) min $((took % 60)) s"
exit "$status"
