#!/usr/bin/env bash
# kvnt poll --interval 0 against mbpoll -l 10, one after the other on the same 9600-paced kvnt-sim:
#   1. behind an adapter that hands replies over in 62-byte packets every 16 ms (kvnt-sim --packets 16),
#      as a USB adapter at its factory latency timer does (bars: kvnt takes every reply the meter sent,
#      and makes at least 1.035 x mbpoll's good polls per second);
#   2. on a plain pty with every core kept busy by loops this script starts and stops (bars: no reply
#      lost, at least 1.035 x mbpoll).
#   bash bench/cli/adapter_bench.sh build/release [SECONDS]      (20 s each by default)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/sim_lib.sh"
bench_setup "$@"
need_mbpoll

busy_pids=()
stop_busy() {
    local pid
    for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    busy_pids=()
}
trap 'stop_busy; stop_sim; rm -rf "$dir"' EXIT

# run_pair NAME SIM-OPTIONS...: kvnt, then mbpoll, each on a fresh simulator; prints
# "kvnt-replies kvnt-span kvnt-taken mbpoll-replies mbpoll-span".
run_pair() {
    local name=$1
    shift
    start_sim "$name-kvnt" "$@"
    run_poll "$dir/$name-kvnt.err" --interval 0
    stop_sim
    start_sim "$name-mbpoll" "$@"
    run_mbpoll "$dir/$name-mbpoll.out" -o 1
    stop_sim
    local taken
    taken=$(sed -n 's/.* polls: \([0-9]*\) replies.*/\1/p' "$dir/$name-kvnt.err" | tail -n 1)
    read -r kr ks < <(replies_in "$dir/$name-kvnt.log")
    read -r mr ms < <(replies_in "$dir/$name-mbpoll.log")
    echo "$kr $ks ${taken:-0} $mr $ms"
    tail -n 1 "$dir/$name-kvnt.err" >&2
}

report() {
    awk -v title="$1" -v k="$2" -v ks="$3" -v taken="$4" -v m="$5" -v ms="$6" 'BEGIN {
        if (k < 2 || m < 2) { printf "%s: too few replies (kvnt %d, mbpoll %d)\n", title, k, m; exit }
        kr = (k - 1) / ks; mr = (m - 1) / ms
        printf "%s\n", title
        printf "  kvnt poll --interval 0: %6.2f polls/s (%d replies sent, %d taken)\n", kr, k, taken
        printf "  mbpoll -l 10:           %6.2f polls/s (%d replies sent)\n", mr, m
        printf "  ratio kvnt / mbpoll:    %6.3f\n", kr / mr
        # The simulator may send one last reply as kvnt stops.
        printf "  bar (every reply taken, >= 1.035 x mbpoll): %s\n", (taken >= k - 1 && kr / mr >= 1.035) ? "met" : "NOT met"
    }'
}

read -r kr ks kt mr ms < <(run_pair packets --packets 16:62)
report "through an adapter delivering 62-byte packets every 16 ms" "$kr" "$ks" "$kt" "$mr" "$ms"

for _ in $(seq "$(nproc)"); do
    bash -c 'while :; do :; done' &
    busy_pids+=($!)
done
read -r kr ks kt mr ms < <(run_pair loaded)
stop_busy
report "on a pty with all $(nproc) cores busy" "$kr" "$ks" "$kt" "$mr" "$ms"
