#!/usr/bin/env bash
# Qt 6.4.2 for 64-bit Windows, cross-built with mingw-w64 from source, once per machine:
#   packaging/windows/build_qt.sh          prints the install prefix (last line of stdout) when done
# qtbase comes from the Debian source package (apt-get source, through an apt configuration of this
# script's own: the machine's sources stay untouched); Serial Port and Charts from the tarballs in
# $KVNT_QT_SOURCES (default ../shared/third-party/qt-6.4.2 beside the clone), checked against SHA256SUMS.
# The result lives in ${XDG_CACHE_HOME:-~/.cache}/kvnt-host/, keyed on the version and on this script
# (its flags), so a fresh clone on the same machine reuses it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

qt_version=6.4.2
sources=${KVNT_QT_SOURCES:-$root/../shared/third-party/qt-$qt_version}
jobs=${KVNT_QT_JOBS:-$(nproc)}
cache=${KVNT_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kvnt-host}
# Only what the program and its tests use: Core, Gui, Widgets, Test, the windows and offscreen platform
# plugins (offscreen needs FreeType), bundled third-party code. Debian's source leaves out the tablet
# library, hence no tablet events; Direct2D stays on, the windows plugin does not link without it.
qtbase_flags=(-xplatform win32-g++ -qt-host-path /usr -release -shared -opensource -confirm-license
    -nomake examples -nomake tests -no-opengl -no-dbus -no-icu -no-openssl -no-feature-tabletevent
    -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-harfbuzz -qt-freetype -no-fontconfig
    -no-feature-sql -no-feature-network -no-feature-printsupport -no-feature-concurrent
    -no-feature-xml -no-feature-vulkan)
compilers="x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix"
# The host tools (moc, rcc, uic) are the machine's own Qt: the source must be of the same version.
host_qt=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
case "$host_qt" in
    "$qt_version"+*) ;;
    *) echo "build_qt.sh: needs qt6-base-dev $qt_version (found '${host_qt:-none}')" >&2; exit 1 ;;
esac
key=$(printf '%s\n' "$qt_version" "$host_qt" "${qtbase_flags[*]}" "$compilers" \
    "$(x86_64-w64-mingw32-g++-posix -dumpversion)" | sha256sum | cut -c1-12)
prefix="$cache/qt-$qt_version-mingw64-$key"

log() { printf '[qt %s] %s\n' "$(date -u +%H:%M:%S)" "$*" >&2; }

# Qt's own texts, which are the same files on every platform, where this Qt looks for them (tests load
# them from there; a deployed program from its own translations folder).
add_translations() {
    mkdir -p "$prefix/translations"
    local qm
    for qm in /usr/share/qt6/translations/qtbase_*.qm; do
        [ -f "$qm" ] && [ ! -f "$prefix/translations/$(basename "$qm")" ] && cp "$qm" "$prefix/translations/"
    done
    return 0
}

if [ -f "$prefix/.complete" ]; then
    add_translations
    log "cached: $prefix"
    echo "$prefix"
    exit 0
fi

started=$(date +%s)
mkdir -p "$cache"
# One build at a time per cache: a second caller waits for the first and then takes its result.
exec 9>"$cache/qt-$qt_version-$key.lock"
if ! flock -n 9; then
    log "another build of the same Qt is running; waiting for it"
    flock 9
fi
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

work="$cache/work-$key"
# A qtbase installed by a run that failed later is kept: only the modules are built again.
if [ ! -f "$prefix/.qtbase-installed" ]; then
    rm -rf "$work" "$prefix"
fi
mkdir -p "$work"
trap 'status=$?; [ $status -eq 0 ] || log "failed (work folder kept: $work)"' EXIT

# --- sources -------------------------------------------------------------------------------------------
log "checking the Serial Port and Charts tarballs in $sources"
[ -f "$sources/SHA256SUMS" ] || { log "no $sources/SHA256SUMS (set KVNT_QT_SOURCES)"; exit 1; }
(cd "$sources" && sha256sum --check --strict --quiet SHA256SUMS) || { log "checksum mismatch in $sources"; exit 1; }

if [ ! -f "$prefix/.qtbase-installed" ]; then
log "fetching qt6-base's Debian source"
apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
# deb-src entries for the archives the machine already uses, in both source-list formats.
: >"$apt_dir/sources.list"
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/parts/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n -e 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$apt_dir/sources.list"
done
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=$(id -un)" -o "Debug::NoLocking=1")
apt-get "${apt_opts[@]}" -q update >"$work/apt-update.log" 2>&1 || { cat "$work/apt-update.log" >&2; exit 1; }
mkdir -p "$work/src"
# apt checks the files against the signed index; dpkg-source unpacks and applies Debian's patches.
(cd "$work/src" && apt-get "${apt_opts[@]}" -q source "qt6-base=$host_qt" >"$work/apt-source.log" 2>&1) ||
    { cat "$work/apt-source.log" >&2; exit 1; }
qtbase=$(find "$work/src" -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
[ -n "$qtbase" ] || { log "no qt6-base source tree"; exit 1; }

# --- qtbase ----------------------------------------------------------------------------------------------
cat >"$work/toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN

log "configuring qtbase ($qtbase)"
mkdir -p "$work/qtbase-build"
(cd "$work/qtbase-build" && "$qtbase/configure" -prefix "$prefix" "${qtbase_flags[@]}" -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF \
    >"$work/qtbase-configure.log" 2>&1) || { tail -n 60 "$work/qtbase-configure.log" >&2; exit 1; }
log "building qtbase (-j$jobs; the longest step, about 5 minutes at -j8)"
(cd "$work/qtbase-build" && cmake --build . --parallel "$jobs" >"$work/qtbase-build.log" 2>&1) ||
    { grep -m 20 -B 2 -A 10 'error' "$work/qtbase-build.log" >&2 || tail -n 60 "$work/qtbase-build.log" >&2; exit 1; }
(cd "$work/qtbase-build" && cmake --install . >"$work/qtbase-install.log" 2>&1)
# The compiler's DLLs beside Qt's, so that programs built on this Qt run from its bin folder too.
gcc_dlls=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
cp "$gcc_dlls/libstdc++-6.dll" "$gcc_dlls/libgcc_s_seh-1.dll" /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll \
    "$prefix/bin/"
touch "$prefix/.qtbase-installed"
log "qtbase installed"
fi

# --- Serial Port, Charts ----------------------------------------------------------------------------------
for m in qtserialport qtcharts; do
    log "configuring and building $m"
    rm -rf "$work/$m-src" "$work/$m-build"
    mkdir -p "$work/$m-src" "$work/$m-build"
    tar -xJf "$sources/$m-$qt_version.tar.xz" -C "$work/$m-src" --strip-components=1
    (cd "$work/$m-build" &&
        "$prefix/bin/qt-configure-module" "$work/$m-src" -- -G Ninja \
            -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF >"$work/$m-configure.log" 2>&1 &&
        cmake --build . --parallel "$jobs" >"$work/$m-build.log" 2>&1 &&
        cmake --install . >"$work/$m-install.log" 2>&1) ||
        { tail -n 60 "$work/$m-configure.log" "$work/$m-build.log" 2>/dev/null >&2; exit 1; }
done

add_translations
touch "$prefix/.complete"
rm -rf "$work"
log "done in $(( $(date +%s) - started )) s: $prefix ($(du -sh "$prefix" | cut -f1))"
echo "$prefix"
