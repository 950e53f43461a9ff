#!/usr/bin/env bash
# Builds Vocalio and runs every test: short fuzzing runs of the file readers, the unit and
# integration tests (CTest), then the same tests again built with AddressSanitizer and
# UndefinedBehaviorSanitizer, whose summary closes the output. Installs the Debian packages it
# needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh
scripts/fuzz.sh
ctest --test-dir build --output-on-failure --timeout 600 -j "$(nproc)"
scripts/test-sanitizers.sh
