#!/usr/bin/env bash
# One bus: kvnt poll --id 1-5 --interval 0 against five addresses on one 9600-paced kvnt-sim, beside
# --id 1 alone on the same simulator. Good replies per second over the whole line, side by side. Run by
# hand or from bench/run_benchmarks.sh:
#   bash bench/cli/bus_bench.sh build/release [SECONDS]      (20 s each by default)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/sim_lib.sh"
bench_setup "$@"

# The same five meters both times: only the list kvnt asks differs.
for ids in 1 1-5; do
    start_sim "bus-$ids" --address 1-5
    run_poll "$dir/bus-$ids.err" --id "$ids" --interval 0
    stop_sim
done
read -r one_replies one_span < <(replies_in "$dir/bus-1.log")
read -r bus_replies bus_span < <(replies_in "$dir/bus-1-5.log")
if [ "$one_replies" -lt 2 ] || [ "$bus_replies" -lt 2 ]; then
    echo "too few replies: --id 1 $one_replies ($(tail -n 1 "$dir/bus-1.err")), --id 1-5 $bus_replies" >&2
    exit 1
fi
# Replies by the address byte that starts them (hex, as the log has it).
per_address=$(awk '$2 == "TX" && NF == 77 { n[$3]++ } END { for (a in n) printf "%s:%d\n", a, n[a] }' \
    "$dir/bus-1-5.log" | sort | tr '\n' ' ')

awk -v o="$one_replies" -v os="$one_span" -v b="$bus_replies" -v bs="$bus_span" -v per="$per_address" 'BEGIN {
    one = (o - 1) / os; bus = (b - 1) / bs
    printf "kvnt poll --id 1:   %6.2f good replies/s (%d in %.1f s)\n", one, o, os
    printf "kvnt poll --id 1-5: %6.2f good replies/s (%d in %.1f s; by address %s)\n", bus, b, bs, per
    printf "ratio bus / one:    %6.3f\n", bus / one
    printf "bar (at least 0.95): %s\n", (bus / one >= 0.95) ? "met" : "NOT met"
}'
