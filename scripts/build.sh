#!/usr/bin/env bash
# Configures and builds Vocalio into build/ (programs in build/bin/). Uses ccache when it is
# installed, so that rebuilds in several checkouts share their compiled objects.
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=()
if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR="$PWD"
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "${VOCALIO_BUILD_DIR:-build}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "${VOCALIO_BUILD_DIR:-build}" "$@"
