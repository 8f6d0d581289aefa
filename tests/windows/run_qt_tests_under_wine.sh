#!/usr/bin/env bash
# The Qt-using unit and widget tests, cross-built for Windows by packaging/windows/build.sh --tests, run
# under wine on an Xvfb display of their own, each with the Qt DLLs of the build's Qt on wine's PATH.
#   run_qt_tests_under_wine.sh WINDOWS_BUILD_DIR
# The widget tests use Qt's windows platform plugin: the offscreen one of this Qt does not start on
# Windows. (The Qt-free tests run in windows_core_under_wine.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] || { echo "usage: $0 WINDOWS_BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
qt=$(sed -n 's/^CMAKE_PREFIX_PATH:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -f "$qt/bin/Qt6Core.dll" ] || { echo "no Qt for Windows in '$qt'" >&2; exit 1; }

tests=()
for name in window control io tools; do
    exe="$build/tests/$name/${name}_test.exe"
    [ -f "$exe" ] || { echo "missing $exe (build with --tests)" >&2; exit 1; }
    tests+=("$exe")
done

. "$here/wine_env.sh"
scratch=$(mktemp -d "$build/qt-tests-wine.XXXXXX")
cleanup() {
    wine_cleanup
    rm -rf "$scratch"
}
trap cleanup EXIT
wine_setup "$scratch"
export WINEPATH="Z:$qt/bin"
# The tests write the program's own registry key only in this prefix, which goes afterwards.
export KVNT_SCRATCH_REGISTRY=1

failed=()
for exe in "${tests[@]}"; do
    name=${exe#"$build"/}
    echo "=== $name"
    status=0
    # pipefail: the status is the test's (or the timeout's), not the filter's.
    (cd "$scratch" && wine_run 900 "$exe" --gtest_color=no -platform windows 2>&1 | tr -d '\r' |
        grep -v -e ':fixme:' -e '^\[       OK \]' -e '^\[ RUN      \]') || status=$?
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
echo "All ${#tests[@]} Qt-using test executables passed under wine"
