#!/usr/bin/env bash
# Cross-builds the Qt-free core and its tests as Windows executables and runs each of them under wine.
#   run_wine_tests.sh <source dir> <cross build dir>
# Headless and without questions: a throw-away wine prefix, no debug channels, no Mono or Gecko installer.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 <source dir> <cross build dir>" >&2
    exit 2
fi
source_dir=$(cd "$1" && pwd)
build_dir=$2

wine=$(command -v wine || command -v wine64 || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; } || true)
wineserver=$(command -v wineserver || command -v wineserver64 || true)
if [ -z "$wine" ]; then
    echo "wine not found" >&2
    exit 1
fi

# Configured every time: a test folder that appeared since the last run is then built too.
cmake -S "$source_dir" -B "$build_dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Debug -DKVNT_CORE_ONLY=ON -DKVNT_BUILD_TESTS=ON -DKVNT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir"

mapfile -t tests < <(find "$build_dir/tests" -name '*.exe' -not -path '*/CMakeFiles/*' | sort)
if [ ${#tests[@]} -eq 0 ]; then
    echo "no test executables were built in $build_dir/tests" >&2
    exit 1
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kvnt-wine.XXXXXX")
prefix=$scratch/prefix
cleanup() {
    if [ -n "$wineserver" ]; then WINEPREFIX="$prefix" "$wineserver" -k >/dev/null 2>&1 || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
mkdir "$prefix" "$scratch/tmp"
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine makes its server's socket folder under TMPDIR (without /run/user/<uid>): keep it in ours too.
export TMPDIR="$scratch/tmp"
# No display: console programs need none, and wine must not look for one.
unset DISPLAY WAYLAND_DISPLAY
# The tests may write the program's own registry key: this prefix is thrown away afterwards.
export KVNT_SCRATCH_REGISTRY=1

echo "Starting wine in $prefix"
# Bounded here, so that a hanging wine still ends in the clean-up below rather than in CTest's kill.
timeout --kill-after=10 300 "$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
if [ -n "$wineserver" ]; then WINEPREFIX="$prefix" "$wineserver" -w || true; fi

failed=()
for exe in "${tests[@]}"; do
    name=${exe#"$build_dir"/}
    echo "=== $name"
    status=0
    # Windows programs end their lines with CR LF.
    timeout --kill-after=10 300 "$wine" "$exe" --gtest_color=no </dev/null 2>&1 | tr -d '\r' ||
        status=${PIPESTATUS[0]}
    if [ "$status" -ne 0 ]; then
        echo "=== $name failed (exit status $status)"
        failed+=("$name")
    fi
done

echo
if [ ${#failed[@]} -ne 0 ]; then
    echo "Failed under wine: ${failed[*]}"
    exit 1
fi
echo "All ${#tests[@]} Windows test executables passed under wine"
