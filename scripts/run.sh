#!/usr/bin/env bash
# Builds Vocalio and opens the stage with the songs given, or a demo song of our own, reserved in
# turn. The sound goes through the embedded synthesizer to the desktop's audio server, or to the
# WAV file VOCALIO_AUDIO_FILE names. Without a display (no DISPLAY nor WAYLAND_DISPLAY) it says so
# and plays the songs in the terminal instead (vocalio-info --play; Ctrl+C stops).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
if [ $# -eq 0 ]; then
    set -- samples/ciranda-cirandinha.kar
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): playing in the terminal instead." >&2
    scripts/build.sh --target vocalio-info
    exec build/bin/vocalio-info --play "$@"
fi
scripts/build.sh --target vocalio
exec build/bin/vocalio "$@"
