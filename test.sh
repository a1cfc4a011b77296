#!/usr/bin/env bash
# Installs what is missing (the test tools too), builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole test suite. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh packages-build.txt packages-test.txt
werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTLN_SANITIZE=ON -DTLN_WERROR="$werror"
cmake --build build/asan --parallel "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build/asan --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"
