#!/usr/bin/env bash
# Installs the Debian packages Vocalio needs to build, run and test. Safe to run again:
# it only calls apt-get when something is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-svg-dev qt6-translations-l10n
    libfluidsynth-dev timgm6mb-soundfont
    libasound2-dev
    libpulse-dev pulseaudio pulseaudio-utils
    libjpeg62-turbo-dev
    libaubio-dev
    qt6-httpserver-dev qt6-websockets-dev libqrencode-dev
    fonts-liberation2 fontconfig
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    xvfb xdotool x11-apps imagemagick dbus xdg-utils desktop-file-utils shared-mime-info
    midicsv poppler-utils
    chromium chromium-driver python3-selenium zbar-tools iproute2
    scdoc appstream file dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
