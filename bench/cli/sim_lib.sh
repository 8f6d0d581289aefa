# Shared by the kvnt benchmarks: a 9600-paced kvnt-sim that logs every frame, and the replies in its log.
# Needs $sim (the simulator); bench_setup makes $dir (a scratch folder); start_sim sets $pty.

# bench_setup PROGRAM...: each must be built; the scratch folder and the simulator go at exit.
bench_setup() {
    local program
    for program in "$@"; do
        [ -x "$program" ] || { echo "missing $program: build the release preset first" >&2; exit 1; }
    done
    dir=$(mktemp -d)
    sim_pid=""
    pty=""
    trap 'stop_sim; rm -rf "$dir"' EXIT
}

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
    [ -n "$sim_pid" ] || return 0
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
