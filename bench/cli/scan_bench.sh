#!/usr/bin/env bash
# kvnt scan --ids 0-50 against one 9600-paced kvnt-sim answering at address 7 only: the seconds the scan
# takes, and whether it found the meter. Run by hand or from bench/run_benchmarks.sh:
#   bash bench/cli/scan_bench.sh build/release [ROUNDS]      (3 rounds by default; the slowest counts)
set -euo pipefail
rounds=${2:-3}
source "$(dirname "${BASH_SOURCE[0]}")/sim_lib.sh"
bench_setup "${1:-}"

start_sim scan --address 7
slowest=0
found=yes
for round in $(seq "$rounds"); do
    started=$(date +%s.%N)
    out=$(XDG_CONFIG_HOME="$dir" "$kvnt" scan --port "$pty" --ids 0-50 2>"$dir/scan.err") || true
    ended=$(date +%s.%N)
    took=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.2f", b - a }')
    echo "round $round: $took s, found: ${out:-nothing}"
    grep -q '^address 7: ' <<<"$out" || found=no
    slowest=$(awk -v a="$slowest" -v b="$took" 'BEGIN { print (b > a) ? b : a }')
done
stop_sim
echo "kvnt scan --ids 0-50, one meter: ${slowest} s at the slowest of $rounds rounds; meter found every time: $found"
awk -v s="$slowest" -v f="$found" 'BEGIN { printf "bar (at most 6 s, the meter found): %s\n", (s <= 6 && f == "yes") ? "met" : "NOT met" }'
