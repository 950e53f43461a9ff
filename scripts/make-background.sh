#!/usr/bin/env bash
# Makes the stage's built-in background picture, resources/images/IMAGE.jpg, from our drawing
# resources/images/IMAGE.svg (1920 x 1080; the stage stretches it to the screen). Run it after
# changing the drawing and commit both files.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh --target svg-to-image
build/bin/svg-to-image resources/images/IMAGE.svg 1920x1080 resources/images/IMAGE.jpg
