#!/usr/bin/env bash
# Installs what is missing, builds (Release) and starts TarvelinNet Explorer: the desktop window
# when a display is there, otherwise the headless service mode. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh packages-build.txt
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTLN_BUILD_TESTS=OFF -DTLN_BUILD_BENCH=OFF
cmake --build build/release --parallel "$(nproc)" --target tarvelinnet
app=build/release/src/app/tarvelinnet
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    exec "$app" "$@"
else
    echo "No display: starting the service mode (Ctrl+C ends it)."
    exec "$app" --service "$@"
fi
