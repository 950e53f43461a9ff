#!/usr/bin/env bash
# Builds Vocalio and runs every test: the unit and integration tests (CTest), then short
# fuzzing runs of the song readers. Installs the Debian packages it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh
ctest --test-dir build --output-on-failure --timeout 600 -j "$(nproc)"
scripts/fuzz.sh
