#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs each for a bounded time (VOCALIO_FUZZ_SECONDS, default 60) on its seed corpus
# tests/fuzz/corpus/<name>/. Any finding (crash, sanitizer report, timeout, memory blow-up) fails
# the run; the input that caused it is kept under build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${VOCALIO_FUZZ_SECONDS:-60}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVOCALIO_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target fuzzers -- -j "${VOCALIO_FUZZ_JOBS:-2}"

failed=()
shopt -s nullglob
for fuzzer in build-fuzz/bin/fuzz_*; do
    name=$(basename "$fuzzer")
    seeds=tests/fuzz/corpus/${name#fuzz_}
    work=build-fuzz/corpus/$name
    findings=build-fuzz/findings/$name/
    mkdir -p "$work" "$findings"
    corpora=("$work")
    [ -d "$seeds" ] && corpora+=("$seeds")
    echo "== $name for ${seconds}s"
    log=build-fuzz/$name.log
    if "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings" "${corpora[@]}" >"$log" 2>&1; then
        tail -n 12 "$log"
    else
        tail -n 60 "$log"
        echo "!! $name found a problem; inputs in $findings"
        failed+=("$name")
    fi
done

if ((${#failed[@]})); then
    echo "Fuzzing failed: ${failed[*]}"
    exit 1
fi
echo "Fuzzing clean."
