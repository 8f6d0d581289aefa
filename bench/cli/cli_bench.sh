#!/usr/bin/env bash
# kvnt poll --interval 0 against mbpoll -l 10, one after the other on the same 9600-paced kvnt-sim, and
# the ceiling a pseudo-terminal allows. Run by hand or from bench/run_benchmarks.sh:
#   bash bench/cli/cli_bench.sh build/release [SECONDS]      (20 s each by default)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/sim_lib.sh"
bench_setup "$@"
need_mbpoll

# One simulator for both, logging every frame.

start_sim kvnt
run_poll "$dir/kvnt.err" --interval 0
stop_sim
start_sim mbpoll
run_mbpoll "$dir/mbpoll.out" -o 1
stop_sim
read -r kvnt_replies kvnt_span < <(replies_in "$dir/kvnt.log")
read -r mbpoll_replies mbpoll_span < <(replies_in "$dir/mbpoll.log")
if [ "$kvnt_replies" -lt 2 ] || [ "$mbpoll_replies" -lt 2 ]; then
    echo "too few replies: kvnt $kvnt_replies ($(tail -n 1 "$dir/kvnt.err")), mbpoll $mbpoll_replies" >&2
    exit 1
fi

awk -v k="$kvnt_replies" -v ks="$kvnt_span" -v m="$mbpoll_replies" -v ms="$mbpoll_span" 'BEGIN {
    # 75 reply bytes of 10 bits at 9600 baud, the simulator ending the request at 3.5 characters of
    # silence, and the 3.5 characters a master leaves before its next request.
    char = 10 / 9600 * 1000
    ceiling = 75 * char + 2 * 3.5 * char
    kc = ks * 1000 / (k - 1); mc = ms * 1000 / (m - 1)
    printf "kvnt poll --interval 0: %6.2f polls/s (%d replies in %.1f s), %.2f ms a cycle\n", 1000 / kc, k, ks, kc
    printf "mbpoll -l 10:           %6.2f polls/s (%d replies in %.1f s), %.2f ms a cycle\n", 1000 / mc, m, ms, mc
    printf "ratio kvnt / mbpoll:    %6.3f\n", mc / kc
    printf "ceiling on a pty:       %6.2f polls/s, %.2f ms a cycle\n", 1000 / ceiling, ceiling
    printf "own time per cycle beyond the ceiling: kvnt %.2f ms, mbpoll %.2f ms\n", kc - ceiling, mc - ceiling
    printf "bar (>= 1.035 x mbpoll, under 1 ms of its own): %s\n", (mc / kc >= 1.035 && kc - ceiling < 1) ? "met" : "NOT met"
}'
