#!/usr/bin/env bash
# Runs every benchmark against the given build folder (a release build: ./run.sh bench).
set -euo pipefail
build=${1:-build/release}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
if [ -x "$build/bench/core/kvnt-bench-core" ]; then
    echo "== core: accumulate, check and decode one reply; build requests"
    "$build/bench/core/kvnt-bench-core"
fi
if [ -x "$build/bench/plot/kvnt-bench-plot" ]; then
    echo "== trend plot: 10,000 replies on the window thread, offscreen"
    "$build/bench/plot/kvnt-bench-plot"
fi
echo "== the program against kvnt-sim at 9600 baud"
"$build/bench/cycle/kvnt-bench-cycle" "${@:2}"
if [ -x "$build/bench/ports/kvnt-bench-ports" ]; then
    echo "== port tools: replug and find the meter against kvnt-sim at 9600 baud"
    "$build/bench/ports/kvnt-bench-ports"
fi
if [ -x "$build/kvnt-host" ] && command -v xvfb-run >/dev/null && command -v xdotool >/dev/null; then
    echo "== the real window as a separate process, painting included"
    bash bench/window/window_bench.sh "$build"
    echo "== the same with the link monitor and the trend plot open"
    bash bench/window/window_bench.sh "$build" 30 tools
fi
# kvnt's benchmarks: script, what it needs beside kvnt (a command, or - for nothing), and its heading.
kvnt_benches=(
    "cli/cli_bench.sh|mbpoll|kvnt poll against mbpoll on the same simulator"
    "cli/adapter_bench.sh|mbpoll|kvnt poll against mbpoll behind a packet-delivering adapter, and on a loaded machine"
    "cli/bus_bench.sh|-|one bus: five addresses on one simulator, polled in turn, against one alone"
    "fleet/fleet_bench.sh|mosquitto|20 meters, each polled by its own kvnt, to one MQTT broker"
    "cli/scan_bench.sh|-|kvnt scan of addresses 0 to 50, one meter answering"
    "cli/timeout_bench.sh|-|kvnt poll's defaults: a dropped request, no fault, a slow meter, an echoing line"
    "gateway/gateway_bench.sh|curl|kvnt serve with 50 event stream clients and 10 Modbus TCP clients, against poll alone"
)
for entry in "${kvnt_benches[@]}"; do
    IFS='|' read -r script needs heading <<<"$entry"
    [ -f "bench/$script" ] && [ -x "$build/cli/kvnt" ] || continue
    [ "$needs" = - ] || command -v "$needs" >/dev/null || continue
    echo "== $heading"
    bash "bench/$script" "$build"
done
