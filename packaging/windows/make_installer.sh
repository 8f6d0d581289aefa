#!/usr/bin/env bash
# The NSIS installer of the deployed program (packaging/windows/build.sh first):
#   packaging/windows/make_installer.sh WINDOWS_BUILD_DIR     makes WINDOWS_BUILD_DIR/kvnt-host-VERSION-setup.exe
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 WINDOWS_BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
deploy="$build/deploy"
[ -f "$deploy/kvnt-host.exe" ] || { echo "no $deploy/kvnt-host.exe: run packaging/windows/build.sh first" >&2; exit 1; }
command -v makensis >/dev/null || { echo "makensis not found (Debian package nsis)" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")

# The lists of files and folders, written for this deployment: the uninstaller removes exactly these.
work="$build/installer"
rm -rf "$work"
mkdir -p "$work"
(
    cd "$deploy"
    find . -type d | sort | while read -r dir; do
        d=${dir#./}
        [ "$d" = . ] && d=""
        printf 'SetOutPath "$INSTDIR%s"\n' "${d:+\\${d//\//\\}}"
        find "$dir" -maxdepth 1 -type f | sort | while read -r file; do
            printf 'File "%s"\n' "$deploy/${file#./}"
        done
    done
    printf 'SetOutPath "$INSTDIR"\n'
) >"$work/files.nsh"
(
    cd "$deploy"
    find . -type f | sort | while read -r file; do
        f=${file#./}
        printf 'Delete "$INSTDIR\\%s"\n' "${f//\//\\}"
    done
    find . -mindepth 1 -type d | sort -r | while read -r dir; do
        d=${dir#./}
        printf 'RMDir "$INSTDIR\\%s"\n' "${d//\//\\}"
    done
) >"$work/unfiles.nsh"

out="$build/kvnt-host-$version-setup.exe"
makensis -V2 -DVERSION="$version" -DOUTFILE="$out" -DLICENSE_FILE="$root/LICENSE" \
    -DFILES="$work/files.nsh" -DUNFILES="$work/unfiles.nsh" "$here/kvnt-host.nsi"
echo "$out"
