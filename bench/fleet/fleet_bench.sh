#!/usr/bin/env bash
# A fleet on one machine: METERS simulated meters (20), each on its own pseudo-terminal at 9600 baud and
# polled once a second by its own `kvnt poll --mqtt --mqtt-discovery`, all to one mosquitto on
# 127.0.0.1, for SECONDS (30). A mosquitto_sub counts the state messages per meter against the replies
# each simulator's log shows it sent, and the CPU of all kvnt processes (every thread, from
# /proc/PID/task/*/schedstat) is printed per meter as a share of one core. Bar: at most 1 % a meter.
#   bash bench/fleet/fleet_bench.sh build/release [METERS] [SECONDS]
set -euo pipefail
build=${1:-build/release}
meters=${2:-20}
seconds=${3:-30}
kvnt="$build/cli/kvnt"
sim="$build/sim/kvnt-sim"
for program in "$kvnt" "$sim"; do
    [ -x "$program" ] || { echo "missing $program: build the release preset first" >&2; exit 1; }
done
for program in mosquitto mosquitto_sub mosquitto_pub python3; do
    command -v "$program" >/dev/null || { echo "$program is not installed" >&2; exit 1; }
done
[ "$seconds" -ge 10 ] || { echo "SECONDS must be 10 or more" >&2; exit 2; }

dir=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$dir"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
{
    echo "listener $port 127.0.0.1"
    echo "allow_anonymous true"
    echo "persistence false"
    # Run as root, mosquitto would switch to its own user, who cannot read the temp dir.
    [ "$(id -u)" -eq 0 ] && echo "user root"
} >"$dir/mosquitto.conf"
mosquitto -c "$dir/mosquitto.conf" >"$dir/mosquitto.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done

# Subscribed for sure once its own probe comes back.
mosquitto_sub -h 127.0.0.1 -p "$port" -t 'fleet/+/state' -v >"$dir/states" 2>"$dir/sub.err" &
pids+=($!)
for _ in $(seq 100); do
    mosquitto_pub -h 127.0.0.1 -p "$port" -t fleet/probe/state -m probe
    grep -q '^fleet/probe/state ' "$dir/states" && break
    sleep 0.05
done
grep -q '^fleet/probe/state ' "$dir/states" || { echo "mosquitto_sub did not subscribe" >&2; exit 1; }

ptys=()
for n in $(seq "$meters"); do
    "$sim" --address "$n" --baud 9600 --log "$dir/sim-$n.log" >"$dir/sim-$n.out" 2>&1 &
    pids+=($!)
done
for n in $(seq "$meters"); do
    for _ in $(seq 100); do grep -q '^/' "$dir/sim-$n.out" 2>/dev/null && break; sleep 0.05; done
    ptys[n]=$(head -n 1 "$dir/sim-$n.out")
    [ -n "${ptys[n]}" ] || { echo "kvnt-sim $n printed no device" >&2; exit 1; }
done

# Each kvnt ends by itself after SECONDS polls, so no exchange is cut short and every reply counts.
kvnt_pids=()
for n in $(seq "$meters"); do
    "$kvnt" poll --port "${ptys[n]}" --id "$n" --interval 1 --count "$seconds" \
        --mqtt "127.0.0.1:$port" --topic fleet --mqtt-discovery --name fleet \
        >/dev/null 2>"$dir/kvnt-$n.err" &
    kvnt_pids+=($!)
    pids+=($!)
done

# CPU time on every thread of every kvnt, in ns: the first field of each task's schedstat.
cpu_ns() {
    local total=0 pid file ns
    for pid in "${kvnt_pids[@]}"; do
        for file in /proc/"$pid"/task/*/schedstat; do
            read -r ns _ 2>/dev/null <"$file" || continue
            total=$((total + ns))
        done
    done
    echo "$total"
}
# Measured between 2 s after the start and 2 s before the end: the steady state, not start-up.
sleep 2
cpu_start=$(cpu_ns)
wall_start=$(date +%s%N)
sleep $((seconds - 4))
cpu_end=$(cpu_ns)
wall_end=$(date +%s%N)

failed=0
for n in $(seq "$meters"); do
    wait "${kvnt_pids[n - 1]}" || { failed=$((failed + 1)); echo "kvnt $n: $(tail -n 1 "$dir/kvnt-$n.err")" >&2; }
done
# Every kvnt has disconnected, so the broker has passed on all of theirs before this marker.
mosquitto_pub -h 127.0.0.1 -p "$port" -t fleet/end/state -m end
for _ in $(seq 200); do grep -q '^fleet/end/state ' "$dir/states" && break; sleep 0.05; done

replies=0
received=0
short=0
for n in $(seq "$meters"); do
    sent=$(awk '$2 == "TX" && NF == 77' "$dir/sim-$n.log" | wc -l)
    got=$(grep -c "^fleet/$n/state " "$dir/states" || true)
    replies=$((replies + sent))
    received=$((received + got))
    if [ "$got" -ne "$sent" ]; then
        short=$((short + 1))
        echo "meter $n: $sent replies sent, $got state messages received" >&2
    fi
done

awk -v meters="$meters" -v replies="$replies" -v received="$received" -v short="$short" -v failed="$failed" \
    -v cpu=$((cpu_end - cpu_start)) -v wall=$((wall_end - wall_start)) 'BEGIN {
    share = cpu / wall / meters * 100
    printf "meters:                        %d, each polled once a second\n", meters
    printf "replies sent by the meters:    %d\n", replies
    printf "state messages received:       %d (%d meters short, %d kvnt exits not 0)\n", received, short, failed
    printf "kvnt CPU, all processes:       %.1f ms over %.1f s\n", cpu / 1e6, wall / 1e9
    printf "CPU per meter:                 %.3f %% of one core\n", share
    printf "bar (every reply arrives, at most 1 %% of a core a meter): %s\n",
        (short == 0 && failed == 0 && received == replies && share <= 1) ? "met" : "NOT met"
}'
