#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs each for a bounded time on its seed corpus. Any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${VOCALIO_FUZZ_SECONDS:-60}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVOCALIO_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz

shopt -s nullglob
for fuzzer in build-fuzz/bin/fuzz_*; do
    name=$(basename "$fuzzer")
    seeds=tests/fuzz/corpus/${name#fuzz_}
    work=build-fuzz/corpus/$name
    mkdir -p "$work"
    echo "== $name for ${seconds}s"
    "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        "$work" "$seeds" 2>&1 | tail -n 12
done
