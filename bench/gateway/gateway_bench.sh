#!/usr/bin/env bash
# kvnt serve sharing one 9600-paced kvnt-sim: the meter's poll rate with 50 clients on the page's event
# stream and 10 Modbus TCP clients reading as fast as they can, against kvnt poll alone; the Modbus TCP
# read latency; and kvnt serve's memory over a run with clients connecting and leaving. Run by hand or
# from bench/run_benchmarks.sh:
#   bash bench/gateway/gateway_bench.sh build/release [SECONDS] [MEMORY_SECONDS]   (20 s; 600 s)
set -euo pipefail
build=${1:-build/release}
seconds=${2:-20}
memory_seconds=${3:-600}
load="$build/bench/gateway/kvnt-bench-modbus-load"
source "$(dirname "${BASH_SOURCE[0]}")/../cli/sim_lib.sh"
bench_setup "$build"
[ -x "$load" ] || { echo "missing $load: build the release preset first" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is needed for the event stream clients" >&2; exit 1; }
serve_pid=""
churn_pids=()
cleanup() {
    for pid in "${churn_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    stop_sim
    rm -rf "$dir"
}
trap cleanup EXIT

# start_serve NAME: kvnt serve on the simulator, the page and the Modbus TCP server on free ports.
start_serve() {
    "$kvnt" serve --port "$pty" --interval 0 --http 127.0.0.1:0 --modbus-tcp 127.0.0.1:0 \
        >/dev/null 2>"$dir/$1.err" &
    serve_pid=$!
    for _ in $(seq 200); do
        grep -q 'Modbus TCP' "$dir/$1.err" 2>/dev/null && grep -q 'http://' "$dir/$1.err" && break
        sleep 0.05
    done
    http_port=$(grep -o 'http://127.0.0.1:[0-9]*' "$dir/$1.err" | head -n 1 | sed 's/.*://')
    modbus_port=$(grep -o 'Modbus TCP on 127.0.0.1:[0-9]*' "$dir/$1.err" | head -n 1 | sed 's/.*://')
    [ -n "$http_port" ] && [ -n "$modbus_port" ] || { echo "kvnt serve did not start:"; cat "$dir/$1.err"; exit 1; } >&2
}
stop_serve() {
    kill -INT "$serve_pid" 2>/dev/null || true
    wait "$serve_pid" 2>/dev/null || true
    serve_pid=""
}
# stream_clients N: N clients on the event stream until they are killed.
stream_clients() {
    for _ in $(seq "$1"); do
        curl -sN "http://127.0.0.1:$http_port/api/events" >/dev/null 2>&1 &
        churn_pids+=($!)
    done
}
stop_clients() {
    for pid in "${churn_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${churn_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    churn_pids=()
}
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$serve_pid/status"; }

start_sim alone
run_poll "$dir/alone.err" --interval 0
stop_sim
read -r alone_replies alone_span < <(replies_in "$dir/alone.log")

start_sim served
start_serve served
stream_clients 50
latency=$("$load" 127.0.0.1 "$modbus_port" 10 "$seconds")
stop_clients
stop_serve
stop_sim
read -r served_replies served_span < <(replies_in "$dir/served.log")
if [ "$alone_replies" -lt 2 ] || [ "$served_replies" -lt 2 ]; then
    echo "too few replies: poll alone $alone_replies, serve $served_replies ($(tail -n 2 "$dir/served.err"))" >&2
    exit 1
fi

awk -v a="$alone_replies" -v as="$alone_span" -v s="$served_replies" -v ss="$served_span" -v l="$latency" 'BEGIN {
    alone = (a - 1) / as; served = (s - 1) / ss
    split(l, f, " ")
    printf "kvnt poll alone:           %6.2f good replies/s (%d in %.1f s)\n", alone, a, as
    printf "kvnt serve under load:     %6.2f good replies/s (%d in %.1f s)\n", served, s, ss
    printf "ratio serve / poll:        %6.3f\n", served / alone
    printf "bar (at least 0.99):       %s\n", (served / alone >= 0.99) ? "met" : "NOT met"
    printf "Modbus TCP reads:          %d by 10 clients, %d failed\n", f[2], f[4]
    printf "read latency:              median %.3f ms, 99th percentile %.3f ms, worst %.3f ms\n", f[8], f[10], f[12]
    printf "bar (99th at most 5 ms):   %s\n", (f[10] <= 5.0) ? "met" : "NOT met"
}'

# Memory: clients connect and leave all through the run; kvnt's resident size is sampled as it goes.
start_sim memory
start_serve memory
sleep 2
"$load" 127.0.0.1 "$modbus_port" 10 "$memory_seconds" 20 >"$dir/memory.load" &
load_pid=$!
for _ in $(seq 10); do
    (end=$((SECONDS + memory_seconds)); while [ "$SECONDS" -lt "$end" ]; do
        curl -sN --max-time 3 "http://127.0.0.1:$http_port/api/events" >/dev/null 2>&1 || true
    done) &
    churn_pids+=($!)
done
samples=("$(rss_kb)")
end=$((SECONDS + memory_seconds))
while [ "$SECONDS" -lt "$end" ]; do
    sleep 5
    samples+=("$(rss_kb)")
done
wait "$load_pid" || true
stop_clients
stop_serve
stop_sim
n=${#samples[@]}
highest=$(printf '%s\n' "${samples[@]}" | sort -n | tail -n 1)
echo "memory over ${memory_seconds} s with clients coming and going (resident, kB):" \
    "start ${samples[0]}, a quarter in ${samples[$((n / 4))]}, half ${samples[$((n / 2))]}," \
    "end ${samples[$((n - 1))]}, highest $highest;" \
    "$(awk '{ print $6 }' "$dir/memory.load") Modbus TCP connections made"
