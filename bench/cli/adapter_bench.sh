#!/usr/bin/env bash
# kvnt poll --interval 0 against mbpoll -l 10, one after the other on the same 9600-paced kvnt-sim:
#   1. behind an adapter that hands replies over in 62-byte packets every 16 ms (kvnt-sim --packets 16),
#      as an FTDI-based USB adapter at its factory latency timer does, with the driver's part played as on
#      Linux: the serial low-latency flag sets the chip's timer to 1 ms. A pty has no such flag, so both
#      masters run with the simulator's stand-in driver preloaded (libkvnt-sim-driver.so); each gets what
#      it asks the driver for (bars: kvnt takes every reply the meter sent, and makes at least 1.035 x
#      mbpoll's good polls per second);
#   2. the same adapter where the driver has no way to shorten the timer (a CH340's, or a pty as it is):
#      every master is held to the first 16 ms tick after the reply's end, so the figure is the adapter's
#      ceiling for any master (bar: kvnt takes every reply);
#   3. on a plain pty with every core kept busy by loops this script starts and stops (bars: no reply
#      lost, at least 1.035 x mbpoll).
#   bash bench/cli/adapter_bench.sh build/release [SECONDS]      (20 s each by default)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/sim_lib.sh"
bench_setup "$@"
need_mbpoll
driver="$(realpath "$build")/sim/libkvnt-sim-driver.so"
[ -f "$driver" ] || { echo "missing $driver: build the release preset first" >&2; exit 1; }

busy_pids=()
stop_busy() {
    local pid
    for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    busy_pids=()
}
trap 'stop_busy; stop_sim; rm -rf "$dir"' EXIT

# run_pair NAME with-driver|without SIM-OPTIONS...: kvnt, then mbpoll, each on a fresh simulator; prints
# "kvnt-replies kvnt-span kvnt-taken mbpoll-replies mbpoll-span".
run_pair() {
    local name=$1 with=$2 master
    shift 2
    for master in kvnt mbpoll; do
        master_env=()
        if [ "$with" = with-driver ]; then
            start_sim "$name-$master" --control "$dir/$name-$master.control" "$@"
            master_env=(LD_PRELOAD="$driver" KVNT_SIM_DRIVER_PORT="$pty"
                KVNT_SIM_DRIVER_CONTROL="$dir/$name-$master.control")
        else
            start_sim "$name-$master" "$@"
        fi
        if [ "$master" = kvnt ]; then
            run_poll "$dir/$name-kvnt.err" --interval 0
        else
            run_mbpoll "$dir/$name-mbpoll.out" -o 1
        fi
        stop_sim
    done
    master_env=()
    local taken
    taken=$(sed -n 's/.* polls: \([0-9]*\) replies.*/\1/p' "$dir/$name-kvnt.err" | tail -n 1)
    read -r kr ks < <(replies_in "$dir/$name-kvnt.log")
    read -r mr ms < <(replies_in "$dir/$name-mbpoll.log")
    echo "$kr $ks ${taken:-0} $mr $ms"
    tail -n 1 "$dir/$name-kvnt.err" >&2
    for master in kvnt mbpoll; do
        if grep -q 'CONTROL low-latency on' "$dir/$name-$master.log"; then
            echo "  $master asked the driver for low latency" >&2
        fi
    done
}

# report TITLE KVNT-REPLIES KVNT-SPAN TAKEN MBPOLL-REPLIES MBPOLL-SPAN [ceiling]
report() {
    awk -v title="$1" -v k="$2" -v ks="$3" -v taken="$4" -v m="$5" -v ms="$6" -v ceiling="${7:-}" 'BEGIN {
        if (k < 2 || m < 2) { printf "%s: too few replies (kvnt %d, mbpoll %d)\n", title, k, m; exit }
        kr = (k - 1) / ks; mr = (m - 1) / ms
        printf "%s\n", title
        printf "  kvnt poll --interval 0: %6.2f polls/s (%d replies sent, %d taken)\n", kr, k, taken
        printf "  mbpoll -l 10:           %6.2f polls/s (%d replies sent)\n", mr, m
        printf "  ratio kvnt / mbpoll:    %6.3f\n", kr / mr
        # The simulator may send one last reply as kvnt stops.
        all = taken >= k - 1
        if (ceiling != "")
            printf "  bar (every reply taken, at the adapter ceiling): %s\n", all ? "met" : "NOT met"
        else
            printf "  bar (every reply taken, >= 1.035 x mbpoll): %s\n", (all && kr / mr >= 1.035) ? "met" : "NOT met"
    }'
}

read -r kr ks kt mr ms < <(run_pair driver with-driver --packets 16:62)
report "through an adapter delivering 62-byte packets every 16 ms, its driver taking the low-latency flag" \
    "$kr" "$ks" "$kt" "$mr" "$ms"

read -r kr ks kt mr ms < <(run_pair packets without --packets 16:62)
report "the same adapter, its driver without the flag" "$kr" "$ks" "$kt" "$mr" "$ms" ceiling

for _ in $(seq "$(nproc)"); do
    bash -c 'while :; do :; done' &
    busy_pids+=($!)
done
read -r kr ks kt mr ms < <(run_pair loaded without)
stop_busy
report "on a pty with all $(nproc) cores busy" "$kr" "$ks" "$kt" "$mr" "$ms"
