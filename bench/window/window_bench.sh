#!/usr/bin/env bash
# The real kvnt-host as a user runs it, a separate process on a real X display (Xvfb), against kvnt-sim
# paced at 9600 baud: connect, automatic refresh at 0.15 s, then the whole process's CPU time (user and
# system, painting included) per decoded reply over SECONDS, as a share of the 93.75 ms a read cycle takes
# on a real line.
#   bash bench/window/window_bench.sh build/release [SECONDS] [tools]     (30 s by default)
# With `tools`, the link monitor and the trend plot are open beside the window while it is measured, and the
# register list's last row is selected: the click that gives the window the keys lands on it.
set -euo pipefail
build=${1:-build/release}
seconds=${2:-30}
with_tools=${3:-}
host="$build/kvnt-host"
sim="$build/sim/kvnt-sim"
for program in "$host" "$sim"; do
    [ -x "$program" ] || { echo "missing $program: build the release preset first" >&2; exit 1; }
done
for tool in xvfb-run xdotool; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

if [ -z "${KVNT_BENCH_ON_DISPLAY:-}" ]; then
    exec env KVNT_BENCH_ON_DISPLAY=1 xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
        bash "$0" "$@"
fi

dir=$(mktemp -d)
sim_pid=""
host_pid=""
cleanup() {
    for pid in $host_pid $sim_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    rm -rf "$dir"
}
trap cleanup EXIT

mkdir -p "$dir/config/KVNT_B2"
printf '[General]\nModbus_id=1\nModbus_com=0\n' >"$dir/config/KVNT_B2/kvnt-host.conf"
"$sim" --config-dir "$dir/config" --baud 9600 --log "$dir/sim.log" >"$dir/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q '^/' "$dir/sim.out" 2>/dev/null && break; sleep 0.05; done

XDG_CONFIG_HOME="$dir/config" QT_QPA_PLATFORM=xcb "$host" &
host_pid=$!
wid=""
for _ in $(seq 100); do
    wid=$(xdotool search --pid "$host_pid" --onlyvisible 2>/dev/null | head -n 1) && [ -n "$wid" ] && break
    sleep 0.1
done
[ -n "$wid" ] || { echo "the window did not appear" >&2; exit 1; }
sleep 0.5
xdotool mousemove --window "$wid" 273 22 click 1           # 联机
sleep 0.3
xdotool mousemove --window "$wid" 483 24 click --repeat 3 1 # 隔几秒: select its text
xdotool key --window "$wid" ctrl+a
xdotool type --window "$wid" "0.15"
xdotool mousemove --window "$wid" 432 25 click 1           # 自动读取选择框
sleep 1
if [ "$with_tools" = tools ]; then
    for shortcut in ctrl+m ctrl+t; do                      # 链路监视, 趋势图
        xdotool mousemove --window "$wid" 300 300 click 1        # the list's last row
        xdotool key "$shortcut"
        sleep 0.5
    done
    sleep 2
fi

# CPU time in nanoseconds of every thread of the process (user and system). Printed with %.0f: awk's %d
# stops at 2^31 ns, about two seconds, which the process passes in a longer run.
cpu_ns() { cat /proc/"$host_pid"/task/*/schedstat | awk '{ sum += $1 } END { printf "%.0f", sum }'; }
replies() { grep -c ' TX 01 03 46' "$dir/sim.log" || true; }
cpu0=$(cpu_ns)
r0=$(replies)
sleep "$seconds"
cpu1=$(cpu_ns)
r1=$(replies)
count=$((r1 - r0))
[ "$count" -gt 0 ] || { echo "no replies in $seconds s: the window did not start refreshing" >&2; exit 1; }
# The bar: 1% of the cycle for the window alone, 1.5% with the monitor and the plot open.
bar=${with_tools:+1.5}
awk -v c0="$cpu0" -v c1="$cpu1" -v n="$count" -v s="$seconds" -v bar="${bar:-1}" \
    -v t="${with_tools:+ with the monitor and the plot open}" 'BEGIN {
    ms = (c1 - c0) / 1e6 / n
    printf "window process%s, refresh at 0.15 s for %d s: %d replies (%.2f/s)\n", t, s, n, n / s
    printf "whole-process CPU per decoded reply: %.3f ms = %.2f%% of a 93.75 ms line cycle (bar %s%%: %s)\n",
        ms, 100.0 * ms / 93.75, bar, (100.0 * ms / 93.75 <= bar ? "met" : "NOT met")
}'
