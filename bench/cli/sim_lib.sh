# Shared by the kvnt benchmarks: a 9600-paced kvnt-sim that logs every frame, and the replies in its log.
# Needs $sim (the simulator), $dir (a scratch folder) and $sim_pid (empty); sets $pty.

# start_sim NAME OPTIONS...: a simulator logging every frame to $dir/NAME.log.
start_sim() {
    local name=$1
    shift
    "$sim" --baud 9600 --frozen --log "$dir/$name.log" "$@" >"$dir/$name.sim" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do grep -q '^/' "$dir/$name.sim" 2>/dev/null && break; sleep 0.05; done
    pty=$(head -n 1 "$dir/$name.sim")
    [ -n "$pty" ] || { echo "kvnt-sim printed no device" >&2; exit 1; }
}
stop_sim() {
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
}
# "replies seconds" from a log: 75-byte replies sent, and the time from the first to the last. Its time
# stamps give each master's rate over the same clock, so neither start-up nor the stop counts.
replies_in() {
    awk '$2 == "TX" && NF == 77 {
        split($1, t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3]
        if (n == 0) first = s
        if (s < last) s += 86400
        last = s; n++
    } END { printf "%d %.3f\n", n, last - first }' "$1"
}
