#!/usr/bin/env bash
# Builds the Debian package from a clean Release build: build-release/vocalio_VERSION_ARCH.deb,
# which `apt install ./build-release/vocalio_*.deb` installs with what it needs. Only the programs
# and what they install are built (no tests, no benchmarks). Uses ccache when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
folder=${VOCALIO_PACKAGE_DIR:-build-release}
launcher=()
if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR="$PWD"
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
rm -rf "$folder"
cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOCALIO_BUILD_TESTS=OFF \
    -DVOCALIO_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$folder"
(cd "$folder" && cpack -G DEB)
ls "$folder"/vocalio_*.deb
