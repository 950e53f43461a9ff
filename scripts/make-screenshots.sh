#!/usr/bin/env bash
# Takes the screenshots that the software centres show (resources/desktop/screenshots/, named in
# the AppStream metadata) of the real program as installed: it installs the build into a temporary
# prefix and starts it there on its own X server (Xvfb, 1280x720) and PulseAudio server, with a
# home of its own, so its first start opens the demo songs. stage.png: the first demo song playing;
# song-list.png: the song list unfolded. Look at both before committing them.
set -euo pipefail
cd "$(dirname "$0")/.."
out=resources/desktop/screenshots
scripts/build.sh
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

cmake --install build --prefix "$work/prefix" >/dev/null
mkdir -p "$work/home" "$work/run" "$work/pulse"
chmod 700 "$work/run"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(cat "$work/display")

HOME=$work/pulse XDG_RUNTIME_DIR=$work/pulse pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --disable-shm=yes -L "module-null-sink sink_name=vocalio_sink" \
    -L "module-null-source source_name=vocalio_source" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/socket" \
    >"$work/pulse.log" 2>&1 &
pids+=($!)
sleep 2

env -u DBUS_SESSION_BUS_ADDRESS DISPLAY="$display" PULSE_SERVER="unix:$work/pulse/socket" \
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
    XDG_RUNTIME_DIR="$work/run" XDG_DATA_DIRS="$work/prefix/share:/usr/share" \
    PATH="$work/prefix/bin:$PATH" VOCALIO_AUDIO_FILE="$work/out.wav" \
    vocalio >"$work/vocalio.log" 2>&1 &
pids+=($!)
sleep 8

key() { DISPLAY=$display xdotool key "$1"; sleep "$2"; }
shot() { DISPLAY=$display import -window root "$out/$1.png"; }
mkdir -p "$out"
key Down 2          # the song list unfolds on the demo songs, the first one selected
shot song-list
key Return 1        # reserves it
key Right 6.5       # plays it: a line is being sung
shot stage
echo "Screenshots in $out: look at them before committing."
