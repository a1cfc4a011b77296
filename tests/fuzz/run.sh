#!/usr/bin/env bash
# Builds the meter decoder fuzz targets with clang and gives each a short run from the fixtures,
# with a fixed seed. Usage: tests/fuzz/run.sh [seconds per target, default 6]. Exits non-zero
# when a target finds a crash, a leak or undefined behaviour.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-6}
out=build/fuzz
CXX=clang++ cmake -S tests/fuzz -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$out" --parallel 2

# Seeds: the text fixtures as they are, the SML fixtures turned from hex into bytes.
rm -rf "$out/seeds" && mkdir -p "$out/seeds/text" "$out/seeds/sml"
cp tests/fixtures/iec62056/* "$out/seeds/text/"
for hex in tests/fixtures/sml-decode/*.hex; do
    grep -v '^#' "$hex" | python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.stdin.read()))' \
        >"$out/seeds/sml/$(basename "$hex" .hex).bin"
done

failed=0
for target in DataSets ModeC Billing Import SML; do
    seeds=$out/seeds/text
    [[ $target == SML ]] && seeds=$out/seeds/sml
    corpus=$out/corpus-$target
    rm -rf "$corpus" && mkdir -p "$corpus"
    echo "== Fuzzing $target for ${seconds}s"
    "$out/Fuzz$target" -seed=1 -max_total_time="$seconds" -max_len=4096 -print_final_stats=0 \
        -artifact_prefix="$out/crash-$target-" "$corpus" "$seeds" 2>"$out/$target.log" || {
        failed=1
        tail -40 "$out/$target.log"
    }
done
exit "$failed"
