#!/usr/bin/env bash
# The Debian package made of this build (cpack -G DEB, as scripts/package.sh does from a Release
# build): the files it installs, its control data, and what the desktop's own checkers
# (desktop-file-validate, appstreamcli) say of its desktop entry and software-centre data; the
# programs in it print the package's version.
# Usage: package_test.sh BUILD_FOLDER VERSION APP_ID
set -euo pipefail
build=$1 version=$2 id=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    exit 1
fi
deb=$work/vocalio_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$work"; echo "FAILED: no $deb"; exit 1; }

dpkg-deb -c "$deb" | awk '{print $6}' >"$work/files"
for file in \
    usr/bin/vocalio usr/bin/vocalio-info \
    "usr/share/applications/$id.desktop" \
    "usr/share/icons/hicolor/scalable/apps/$id.svg" \
    "usr/share/icons/hicolor/256x256/apps/$id.png" \
    "usr/share/mime/packages/$id.xml" \
    "usr/share/metainfo/$id.metainfo.xml" \
    usr/share/man/man1/vocalio.1.gz usr/share/man/man1/vocalio-info.1.gz \
    usr/share/vocalio/songs/ciranda-cirandinha.kar usr/share/vocalio/songs/vocalio.alb; do
    grep -qx "./$file" "$work/files" || fail "the package has no /$file"
done
grep -v '^\./usr/' "$work/files" && fail "files outside /usr"

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for wanted in "timgm6mb-soundfont | sf2-soundfont-gm" libqt6widgets6 libfluidsynth3 libpulse0 \
    qt6-translations-l10n fonts-liberation2; do
    [[ $depends == *"$wanted"* ]] || fail "Depends lacks $wanted: $depends"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" ||
    fail "appstreamcli validate"
# The software centres' view of the whole tree: the entry and the icon the metadata names.
appstreamcli validate-tree --no-net "$root" >"$work/tree.log" 2>&1 ||
    { cat "$work/tree.log"; fail "appstreamcli validate-tree"; }
for page in vocalio vocalio-info; do
    zcat "$root/usr/share/man/man1/$page.1.gz" | grep -q "^\.TH \"$page\" \"1\"" ||
        fail "manual page $page.1"
done
file "$root/usr/bin/vocalio" | grep -q ', stripped' || fail "vocalio is not stripped"
[ "$("$root/usr/bin/vocalio-info" --version)" = "vocalio-info $version" ] ||
    fail "vocalio-info --version"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/vocalio" --version)" = "Vocalio $version" ] ||
    fail "vocalio --version"

if ((failures)); then
    echo "$failures package checks failed"
    exit 1
fi
echo "The package $(basename "$deb") passed its checks."
