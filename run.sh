#!/usr/bin/env bash
# kvnt-host quick start: ./run.sh demo | ./run.sh test | ./run.sh bench | ./run.sh package | ./run.sh windows
# Installs the Debian packages that are missing, builds into build/, then runs what was asked.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-serialport-dev qt6-charts-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n libgl-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth x11-utils xdotool imagemagick fonts-noto-cjk fonts-wqy-microhei
    clang libclang-rt-14-dev
    libmodbus-dev mbpoll socat curl
    libcli11-dev libmosquitto-dev mosquitto mosquitto-clients openssl libcpp-httplib-dev
    prometheus-cpp-dev prometheus python3 python3-jinja2 systemd
    g++-mingw-w64-x86-64-posix wine64 wine xz-utils nsis
    dpkg-dev file desktop-file-utils appstream librsvg2-bin
    chromium chromium-driver python3-selenium
)

usage() {
    echo "usage: ./run.sh demo|test|bench|package|windows" >&2
    exit 2
}

install_missing() {
    local missing=() p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Install them with:" >&2
        echo "sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}

build() {
    local preset=$1
    if [ ! -f "build/$preset/build.ninja" ]; then
        cmake --preset "$preset" >/dev/null
    fi
    cmake --build --preset "$preset" -- -l "$(nproc)"
}

# Xvfb on a free display number, for machines without one.
start_xvfb() {
    local n
    for n in $(seq 90 140); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        export DISPLAY=":$n"
        for _ in $(seq 50); do
            xdpyinfo >/dev/null 2>&1 && return 0
            [ -e "/tmp/.X11-unix/X$n" ] && return 0
            sleep 0.1
        done
    done
    echo "could not start Xvfb" >&2
    exit 1
}

demo() {
    build dev
    local config
    dir=$(mktemp -d)
    config="$dir/config"
    mkdir -p "$config/KVNT_B2"
    # A temporary config folder: the user's own saved selections stay untouched.
    printf '[General]\nModbus_id=1\nModbus_com=0\n' >"$config/KVNT_B2/kvnt-host.conf"
    build/dev/sim/kvnt-sim --config-dir "$config" --log "$dir/sim.log" >"$dir/sim.out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do grep -q '^/' "$dir/sim.out" 2>/dev/null && break; sleep 0.05; done
    echo "Simulated meter on $(head -n 1 "$dir/sim.out") (COM 1)"
    trap 'kill ${sim_pid:-} ${host_pid:-} ${xvfb_pid:-} 2>/dev/null || true; rm -rf "${dir:-}"' EXIT

    if [ -n "${DISPLAY:-}" ] && [ -z "${KVNT_DEMO_HEADLESS:-}" ]; then
        XDG_CONFIG_HOME="$config" build/dev/kvnt-host
        return
    fi
    start_xvfb
    XDG_CONFIG_HOME="$config" build/dev/kvnt-host &
    host_pid=$!
    local wid=""
    for _ in $(seq 100); do
        wid=$(xdotool search --pid "$host_pid" --onlyvisible 2>/dev/null | head -n 1) && [ -n "$wid" ] && break
        sleep 0.1
    done
    [ -n "$wid" ] || { echo "the window did not appear" >&2; exit 1; }
    sleep 0.5
    xdotool mousemove --window "$wid" 273 22 click 1 # 联机
    sleep 0.5
    xdotool mousemove --window "$wid" 637 22 click 1 # 手动读取数据
    sleep 1.5
    xdotool mousemove --window "$wid" 400 330
    sleep 0.2
    import -window "$wid" build/demo.png
    echo "No display: ran the program under Xvfb, connected, read the meter and saved build/demo.png"
    kill "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
}

# The Windows program: Qt for Windows built from source once (cached under ~/.cache), then kvnt-host.exe
# cross-built on it and deployed with its DLLs. With --tests the Qt-using tests are cross-built too.
windows() {
    packaging/windows/build.sh "$@" >/dev/null
}

run_tests() {
    build dev
    # Built here rather than inside the first wine case, so that the log shows where the time goes.
    echo "Building the Windows program and its tests (Qt for Windows from source the first time)"
    windows build/dev/windows --tests
    ctest --preset dev
    build asan
    ctest --preset asan
}

# The release build as a .deb in build/, its dependencies found by dpkg-shlibdeps.
package() {
    build release
    local work="$root/build/package-work"
    rm -rf "$work"
    (cd build/release && cpack -G DEB -B "$work")
    local deb
    for deb in "$work"/*.deb; do
        mv -f "$deb" build/
        echo "Made build/$(basename "$deb"); install it with: sudo apt install ./build/$(basename "$deb")"
    done
    rm -rf "$work"
}

[ $# -eq 1 ] || usage
case "$1" in
    demo) install_missing; demo ;;
    test) install_missing; run_tests ;;
    bench) install_missing; build release; bash bench/run_benchmarks.sh build/release ;;
    package) install_missing; package ;;
    windows)
        install_missing
        windows build/windows
        installer=$(packaging/windows/make_installer.sh build/windows | tail -n 1)
        echo "Made build/windows/deploy/kvnt-host.exe (with its DLLs beside it); try it: wine build/windows/deploy/kvnt-host.exe"
        echo "Made the installer ${installer#"$root"/}"
        ;;
    *) usage ;;
esac
