#!/usr/bin/env bash
# Makes the .deb from a configured and built tree, unpacks it into a scratch root and checks that every
# file is in its place, that dpkg-shlibdeps filled in the dependencies, that the launcher and the AppStream
# file validate, and that the programs in it start.
#   check_package.sh BUILD_DIR APP_ID
set -euo pipefail
build=$1
app_id=$2

for tool in cpack dpkg-deb desktop-file-validate appstreamcli; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed (Debian packages cmake, dpkg, desktop-file-utils, appstream)"
        exit 77
    fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || {
    cat "$scratch/cpack.log" >&2
    fail "cpack could not make the .deb"
}
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb in $scratch/out"
deb=${debs[0]}
echo "made $(basename "$deb")"

[ "$(dpkg-deb -f "$deb" Package)" = kvnt-host ] || fail "the package is not named kvnt-host"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libqt6core6 libqt6widgets6 libqt6serialport6 libc6 qt6-qpa-plugins; do
    [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed"
done

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for program in kvnt-host kvnt kvnt-sim; do
    [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program is missing or not executable"
done
for file in "usr/share/applications/$app_id.desktop" "usr/share/metainfo/$app_id.metainfo.xml" \
    usr/share/icons/hicolor/scalable/apps/kvnt-host.svg usr/share/icons/hicolor/48x48/apps/kvnt-host.png \
    usr/lib/systemd/system/kvnt-poll.service usr/lib/systemd/system/kvnt-serve.service \
    usr/lib/systemd/system/kvnt@.service; do
    [ -s "$root/$file" ] || fail "$file is missing"
done
# The licence in Debian's machine-readable copyright file, its full text included.
copyright="$root/usr/share/doc/kvnt-host/copyright"
[ -s "$copyright" ] || fail "usr/share/doc/kvnt-host/copyright is missing"
grep -q '^License: GPL-3.0+$' "$copyright" || fail "the copyright file names no GPL-3.0+ licence"
grep -q '^ *TERMS AND CONDITIONS$' "$copyright" || fail "the copyright file lacks the licence's text"
# A PNG's width and height are the big-endian words at bytes 16 and 20.
size=$(od -An -tu1 -j16 -N8 "$root/usr/share/icons/hicolor/48x48/apps/kvnt-host.png" | tr -s ' ')
[ "$size" = " 0 0 0 48 0 0 0 48" ] || fail "the PNG icon is not 48x48:$size"
# Nothing but those: no headers, libraries or test programs.
unexpected=$(cd "$root" && find . -type f | grep -v -e '^./usr/bin/' -e '^./usr/share/applications/' \
    -e '^./usr/share/metainfo/' -e '^./usr/share/icons/hicolor/' -e '^./usr/share/doc/' \
    -e '^./usr/lib/systemd/system/kvnt-poll.service$' -e '^./usr/lib/systemd/system/kvnt-serve.service$' \
    -e '^./usr/lib/systemd/system/kvnt@.service$' || true)
[ -z "$unexpected" ] || fail "unexpected files in the package: $unexpected"

desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "desktop-file-validate"
grep -q '^ExecStart=/usr/bin/kvnt poll ' "$root/usr/lib/systemd/system/kvnt@.service" ||
    fail "the template unit runs no /usr/bin/kvnt"
grep -qx 'Exec=kvnt-host' "$root/usr/share/applications/$app_id.desktop" || fail "the launcher runs no kvnt-host"
grep -qx 'Icon=kvnt-host' "$root/usr/share/applications/$app_id.desktop" || fail "the launcher names another icon"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"

# The programs as installed (no build-tree paths left in them) start and answer.
"$root/usr/bin/kvnt-sim" --help | grep -q -- '--replay' || fail "kvnt-sim --help"
"$root/usr/bin/kvnt" --version >/dev/null || fail "kvnt --version"
if readelf -d "$root/usr/bin/kvnt" "$root/usr/bin/kvnt-host" 2>/dev/null | grep -q "$build"; then
    fail "an installed program still looks in the build tree for libraries"
fi
echo "package checked"
