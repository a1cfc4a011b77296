#!/usr/bin/env bash
# Runs the whole program against the simulated house (tests/system): every scenario, in its
# short form as ./test.sh runs it, or with --long in its long form. Builds the sanitizer tree
# first (build/asan) unless --no-build is given. Extra arguments go to the test binary (for
# example --gtest_filter=KillNine.*).
#
#   scripts/system-test.sh            the short forms (a few minutes)
#   scripts/system-test.sh --long     200 kill -9 rounds (20 with the samples read back), a
#                                     minute of load, an hour change and a midnight, a 1-Wire
#                                     adapter that falls silent behind its converter
#   scripts/system-test.sh --week     a simulated week on the stepped test clock (about two hours)
set -euo pipefail
cd "$(dirname "$0")/.."
long=0
build=1
args=()
for a in "$@"; do
    case "$a" in
    --long) long=1 ;;
    --week) export TLN_SYSTEM_WEEK=1 ; args+=(--gtest_filter=Week.*) ;;
    --no-build) build=0 ;;
    *) args+=("$a") ;;
    esac
done
if [[ $build -eq 1 ]]; then
    cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTLN_SANITIZE=ON >/dev/null
    cmake --build build/asan --parallel "$(nproc)" --target tln_system_tests tarvelinnet
fi
export QT_QPA_PLATFORM=offscreen
# AddressSanitizer's options are built into the programs (cmake/SanitizerOptions.cpp).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [[ $long -eq 1 ]]; then
    export TLN_SYSTEM_KILL_ROUNDS=${TLN_SYSTEM_KILL_ROUNDS:-200}
    export TLN_SYSTEM_LOAD_SECONDS=${TLN_SYSTEM_LOAD_SECONDS:-60}
    export TLN_SYSTEM_KILL_SAMPLE_ROUNDS=${TLN_SYSTEM_KILL_SAMPLE_ROUNDS:-20}
    export TLN_SYSTEM_KILL_HOUR_ROUNDS=${TLN_SYSTEM_KILL_HOUR_ROUNDS:-50}
    export TLN_SYSTEM_DAY_LONG=${TLN_SYSTEM_DAY_LONG:-1}
    export TLN_SYSTEM_SILENT_ADAPTER=${TLN_SYSTEM_SILENT_ADAPTER:-1}
fi
exec build/asan/tests/system/tln_system_tests "${args[@]}"
