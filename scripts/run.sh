#!/usr/bin/env bash
# Builds Vocalio and plays songs in the terminal, the lyric written in time (vocalio-info --play):
# the songs given, or a demo song of our own. Options of --play (--tempo, --key, --device) may
# come first. The sound goes through the embedded synthesizer to the desktop's audio server, or
# to the WAV file VOCALIO_AUDIO_FILE names. Ctrl+C stops.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh --target vocalio-info
if [ $# -eq 0 ]; then
    set -- samples/ciranda-cirandinha.kar
fi
exec build/bin/vocalio-info --play "$@"
