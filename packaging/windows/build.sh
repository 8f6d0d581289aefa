#!/usr/bin/env bash
# Cross-builds kvnt-host.exe (and, with --tests, the Qt-using tests) for 64-bit Windows on the Qt that
# build_qt.sh makes, then deploys the program with what it needs beside it:
#   packaging/windows/build.sh BUILD_DIR [--tests]
# BUILD_DIR/deploy/ is the program as it is installed: kvnt-host.exe, the Qt and compiler DLLs it loads,
# the platform and style plugins, Qt's own translations and a qt.conf, all stripped. The last line of
# standard output is the Qt prefix used.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [--tests]" >&2; exit 2; }
build=$(mkdir -p "$1" && cd "$1" && pwd)
tests=OFF
[ "${2:-}" = "--tests" ] && tests=ON

log() { printf '[windows %s] %s\n' "$(date -u +%H:%M:%S)" "$*" >&2; }

qt=$("$here/build_qt.sh" | tail -n 1)
[ -f "$qt/.complete" ] || { log "no Qt for Windows"; exit 1; }

started=$(date +%s)
log "configuring the program for Windows in $build (tests $tests)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DKVNT_MINGW_STATIC_RUNTIME=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$qt" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DKVNT_BUILD_TESTS="$tests" -DKVNT_BUILD_BENCH=OFF \
    `# GCC 12 at -O2 warns of overlaps inside std::string's inlined copies and of std::optional's value` \
    `# read behind its own check: false alarms of that version, not of this code.` \
    -DCMAKE_CXX_FLAGS="-Wno-restrict -Wno-maybe-uninitialized" >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; exit 1; }
log "building"
cmake --build "$build" -- -l "$(nproc)"

# --- deploy ------------------------------------------------------------------------------------------------
deploy="$build/deploy"
rm -rf "$deploy"
mkdir -p "$deploy/plugins/platforms" "$deploy/plugins/styles" "$deploy/translations"
cp "$build/kvnt-host.exe" "$deploy/"
cp "$qt/plugins/platforms/qwindows.dll" "$deploy/plugins/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$deploy/plugins/styles/"
# Qt's own texts (dialog buttons and the like), which are the same files on every platform.
for qm in /usr/share/qt6/translations/qtbase_zh_CN.qm /usr/share/qt6/translations/qtbase_en.qm; do
    [ -f "$qm" ] && cp "$qm" "$deploy/translations/"
done
printf '[Paths]\nPrefix=.\nPlugins=plugins\nTranslations=translations\n' >"$deploy/qt.conf"

# Every DLL the program and its plugins import, found among Qt's and the compiler's; Windows' own are
# not among them and stay out.
gcc_dlls=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
search=("$qt/bin" "$gcc_dlls" /usr/x86_64-w64-mingw32/lib)
queue=("$deploy/kvnt-host.exe" "$deploy"/plugins/*/*.dll)
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r dll; do
        [ -e "$deploy/$dll" ] && continue
        for dir in "${search[@]}"; do
            if [ -f "$dir/$dll" ]; then
                cp "$dir/$dll" "$deploy/"
                queue+=("$deploy/$dll")
                break
            fi
        done
    done < <(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
find "$deploy" -name '*.exe' -o -name '*.dll' | xargs x86_64-w64-mingw32-strip --strip-unneeded
log "deployed in $(( $(date +%s) - started )) s: $deploy ($(du -sh "$deploy" | cut -f1))"
echo "$qt"
