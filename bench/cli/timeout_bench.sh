#!/usr/bin/env bash
# kvnt poll with its defaults on a 9600-paced kvnt-sim, one run of SECONDS each:
#   1. every 20th request unanswered (--drop-every 20): kvnt --interval 0 against mbpoll -l 10, each with
#      its own timeout and retry defaults; good polls per second and their ratio (bar: kvnt >= 10.5/s);
#   2. no fault: polls per second against the pseudo-terminal's ceiling (bar: >= 99 %);
#   3. a 300 ms turnaround (--reply-delay 300): replies lost to a timeout (bar: none);
#   4. a line that echoes every request (--echo) against one that does not, one after the other
#      (bar: >= 99 % of the polls per second without echo).
#   bash bench/cli/timeout_bench.sh build/release [SECONDS]      (20 s each by default)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/sim_lib.sh"
bench_setup "$@"
have_mbpoll=1
command -v mbpoll >/dev/null || have_mbpoll=0

# With no late reply, each reply in the simulator's log is a good poll of the master.
polls_in() { replies_in "$1"; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.2f", (s > 0 ? (n - 1) / s : 0) }'; }
# kvnt_run NAME SIM-OPTIONS...: kvnt poll --interval 0, defaults otherwise, CSV to $dir/NAME.csv.
kvnt_run() {
    local name=$1
    shift
    start_sim "$name" "$@"
    run_poll "$dir/$name.err" --interval 0 --csv "$dir/$name.csv"
    stop_sim
}

kvnt_run drop --drop-every 20
read -r drop_n drop_s < <(polls_in "$dir/drop.log")
drop_rate=$(rate "$drop_n" "$drop_s")
drop_lines=$(($(wc -l <"$dir/drop.csv") - 1))
if [ "$have_mbpoll" = 1 ]; then
    start_sim mbpoll --drop-every 20
    run_mbpoll "$dir/mbpoll.out"
    stop_sim
    read -r mb_n mb_s < <(polls_in "$dir/mbpoll.log")
    mb_rate=$(rate "$mb_n" "$mb_s")
fi

kvnt_run clean
read -r clean_n clean_s < <(polls_in "$dir/clean.log")
clean_rate=$(rate "$clean_n" "$clean_s")

kvnt_run slow --reply-delay 300
slow_summary=$(grep 'polls:' "$dir/slow.err" | tail -n 1)
slow_timeouts=$(sed -n 's/.* \([0-9]*\) timeouts.*/\1/p' <<<"$slow_summary")

kvnt_run plain
kvnt_run echo --echo
read -r plain_n plain_s < <(polls_in "$dir/plain.log")
read -r echo_n echo_s < <(polls_in "$dir/echo.log")
plain_rate=$(rate "$plain_n" "$plain_s")
echo_rate=$(rate "$echo_n" "$echo_s")

awk -v dr="$drop_rate" -v dl="$drop_lines" -v mb="${mb_rate:-}" -v cr="$clean_rate" \
    -v st="$slow_timeouts" -v ss="$slow_summary" -v pr="$plain_rate" -v er="$echo_rate" 'BEGIN {
    # 75 reply bytes of 10 bits at 9600 baud, the simulator ending the request at 3.5 characters of
    # silence, and the 3.5 characters a master leaves before its next request.
    char = 10 / 9600 * 1000
    ceiling = 1000 / (75 * char + 2 * 3.5 * char)
    printf "every 20th request dropped, kvnt defaults:  %6.2f good polls/s (%d CSV lines)  bar >= 10.5: %s\n", dr, dl, (dr >= 10.5 ? "met" : "NOT met")
    if (mb != "") printf "every 20th request dropped, mbpoll -l 10:   %6.2f good polls/s; ratio kvnt / mbpoll %.2f\n", mb, (mb > 0 ? dr / mb : 0)
    else print "mbpoll is not installed: no comparison"
    printf "no fault, kvnt defaults:                    %6.2f polls/s, %.1f %% of the pty ceiling %.2f  bar >= 99 %%: %s\n", cr, 100 * cr / ceiling, ceiling, (cr >= 0.99 * ceiling ? "met" : "NOT met")
    printf "300 ms turnaround, kvnt defaults:           %s timeouts (%s)  bar 0: %s\n", st, ss, (st == "0" ? "met" : "NOT met")
    printf "echo against none, kvnt defaults:           %6.2f vs %6.2f polls/s, %.1f %%  bar >= 99 %%: %s\n", er, pr, (pr > 0 ? 100 * er / pr : 0), (er >= 0.99 * pr ? "met" : "NOT met")
}'
