#!/usr/bin/env bash
# Builds Vocalio and runs it. With no arguments it opens a demo song of our own; it plays through
# the embedded synthesizer unless another MIDI output is set up.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh
if [ $# -eq 0 ]; then
    set -- samples/ciranda-cirandinha.kar
fi
exec build/bin/vocalio-info "$@"
