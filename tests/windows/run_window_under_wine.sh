#!/usr/bin/env bash
# The deployed kvnt-host.exe under wine against kvnt-sim, through COM1 mapped to the simulator's pty:
# connect, read, edit a register (written and read back), close; exit code 0 and the selections in the
# registry afterwards. Leaves window-under-wine.png in OUT_DIR.
#   run_window_under_wine.sh WINDOWS_BUILD_DIR KVNT_SIM OUT_DIR
# The meter's log is the judge of what went over the line; clicks go to the places the window's design
# gives its controls (its client area is the X window under wine, with no window manager). Then, when the
# Windows build has its tests, window_wine_test.exe runs the same program in its own process against a
# fresh meter and checks the twelve rows against the meter's reply.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 3 ] || { echo "usage: $0 WINDOWS_BUILD_DIR KVNT_SIM OUT_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
exe="$build/deploy/kvnt-host.exe"
sim=$2
out=$(mkdir -p "$3" && cd "$3" && pwd)
[ -f "$exe" ] || { echo "no $exe (build it with ./run.sh windows)" >&2; exit 1; }
[ -x "$sim" ] || { echo "no kvnt-sim at $sim" >&2; exit 1; }

. "$here/wine_env.sh"
scratch="$out/window-wine"
rm -rf "$scratch"
mkdir -p "$scratch"
sim_pid=""
host_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    wine_cleanup
    [ -n "$host_pid" ] && wait "$host_pid" 2>/dev/null || true
    # The logs stay for a look; the prefix (some 200 MB) goes.
    rm -rf "$scratch/prefix" "$scratch/tmp"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    if [ -n "${window:-}" ]; then
        timeout 20 import -window "$window" "$out/window-under-wine-failed.png" 2>/dev/null || true
    fi
    echo "--- meter log" >&2
    cat "$scratch/sim.log" >&2 2>/dev/null || true
    exit 1
}

wine_setup "$scratch"

# Register 3 starts at 13005 (0x32CD); the edit writes 1500.
"$sim" --frozen --register 3=13005 --log "$scratch/sim.log" >"$scratch/sim.out" 2>"$scratch/sim.err" &
sim_pid=$!
for _ in $(seq 100); do grep -q '^/' "$scratch/sim.out" 2>/dev/null && break; sleep 0.05; done
pty=$(head -n 1 "$scratch/sim.out")
[ -n "$pty" ] || fail "kvnt-sim printed no pty"
# A dosdevices link would be reset by wineserver; this key holds. Read when wineserver starts again.
wine_run 60 reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$pty" /f >/dev/null
# The saved selections: COM 1 (position 0) and address 1.
wine_run 60 reg add 'HKCU\Software\KVNT_B2' /v Modbus_com /d 0 /f >/dev/null
wine_run 60 reg add 'HKCU\Software\KVNT_B2' /v Modbus_id /d 1 /f >/dev/null
"$wineserver" -k >/dev/null 2>&1 || true
timeout 60 "$wineserver" -w || true

wine_log "starting $exe on COM1 = $pty"
timeout --kill-after=10 180 "$wine" "$exe" </dev/null >"$scratch/host.log" 2>&1 &
host_pid=$!

window=""
for _ in $(seq 600); do
    window=$(xdotool search --onlyvisible --name 'KVNT' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$host_pid" 2>/dev/null || fail "kvnt-host.exe ended before its window showed"
    sleep 0.1
done
[ -n "$window" ] || fail "the window did not appear"

# Waits until the meter's log holds LINE (a regular expression) COUNT times, for TENTHS of a second.
wait_for_log() {
    local pattern=$1 count=${2:-1} tenths=${3:-300}
    for _ in $(seq "$tenths"); do
        [ "$(grep -c -E "$pattern" "$scratch/sim.log" 2>/dev/null || true)" -ge "$count" ] && return 0
        sleep 0.1
    done
    return 1
}
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

read_request='RX 01 03 00 00 00 23 04 13$'
# A read of register 3 still holding 13005, then one holding 1500 (0x05DC).
reply_before='TX 01 03 46 00 01 00 00 [0-9A-F ]{5} 32 CD '
reply_after='TX 01 03 46 00 01 00 00 [0-9A-F ]{5} 05 DC '

sleep 1 # the window takes clicks once it has painted
click 273 22 # 联机: connect
# On a loaded machine a click can come before the window takes it: read again until a read arrives
# (the connect is never clicked twice, which would disconnect).
read_seen=""
for _ in 1 2 3; do
    click 637 22 # 手动读取数据: read now
    wait_for_log "$reply_before" 1 100 && read_seen=yes && break
done
[ -n "$read_seen" ] || fail "no read reached the meter after connect and read"

# Row 3's first cell: a click selects the row, a slow second click opens its editor. Two clicks that
# a busy window takes close together make a double click and no editor: try again, as a user would.
row3_y=$((75 + 3 * 23))
write_seen=""
for _ in 1 2 3; do
    click 30 "$row3_y"
    sleep 0.8
    click 30 "$row3_y"
    sleep 0.5
    xdotool type --delay 50 1500
    xdotool key Return
    wait_for_log 'RX 01 06 00 03 05 DC 7B 03$' 1 100 && write_seen=yes && break
done
[ -n "$write_seen" ] || fail "the edit's write request did not reach the meter"
wait_for_log 'TX 01 06 00 03 05 DC 7B 03$' || fail "the meter did not echo the write"
wait_for_log "$reply_after" || fail "the edited register was not read back"
# Let the window show the value it read back before the picture is taken.
sleep 1
import -window "$window" "$out/window-under-wine.png"

# Alt+F4 closes the window as the title bar's close button does.
click 300 200
xdotool key alt+F4
status=0
wait "$host_pid" || status=$?
host_pid=""
[ "$status" -eq 0 ] || fail "kvnt-host.exe exited with $status"

registry=$(wine_run 60 reg query 'HKCU\Software\KVNT_B2' | tr -d '\r')
echo "$registry"
grep -Eq 'Modbus_com +REG_SZ +0$' <<<"$registry" || fail "Modbus_com is not 0 after exit"
grep -Eq 'Modbus_id +REG_SZ +1$' <<<"$registry" || fail "Modbus_id is not 1 after exit"
echo "kvnt-host.exe connected, read, wrote and read back register 3 through COM1, and exited with 0"
echo "screenshot: $out/window-under-wine.png"

window="" # gone with the program
test_exe="$build/tests/windows/window_wine_test.exe"
if [ ! -f "$test_exe" ]; then
    echo "window_wine_test.exe not built (packaging/windows/build.sh without --tests): rows not checked"
    exit 0
fi
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
: >"$scratch/sim2.log"
"$sim" --frozen --log "$scratch/sim2.log" >"$scratch/sim2.out" 2>"$scratch/sim2.err" &
sim_pid=$!
for _ in $(seq 100); do grep -q '^/' "$scratch/sim2.out" 2>/dev/null && break; sleep 0.05; done
pty=$(head -n 1 "$scratch/sim2.out")
[ -n "$pty" ] || fail "the second kvnt-sim printed no pty"
wine_run 60 reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$pty" /f >/dev/null
"$wineserver" -k >/dev/null 2>&1 || true
timeout 60 "$wineserver" -w || true
qt=$(sed -n 's/^CMAKE_PREFIX_PATH:[A-Z]*=//p' "$build/CMakeCache.txt")
wine_log "running window_wine_test.exe on COM1 = $pty"
status=0
(cd "$scratch" && WINEPATH="Z:$qt/bin" KVNT_SIM_LOG="$scratch/sim2.log" KVNT_SCRATCH_REGISTRY=1 \
    wine_run 300 "$test_exe" --gtest_color=no -platform windows 2>&1 | tr -d '\r' | grep -v ':fixme:') ||
    status=$?
[ "$status" -eq 0 ] || { cp "$scratch/sim2.log" "$scratch/sim.log"; fail "window_wine_test.exe failed ($status)"; }
