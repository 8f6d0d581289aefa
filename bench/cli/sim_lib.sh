# Shared by the kvnt benchmarks: a 9600-paced kvnt-sim that logs every frame, mbpoll on it, and the
# replies in its log. bench_setup sets $kvnt and $sim and makes $dir (a scratch folder); start_sim sets $pty.

# bench_setup [BUILD [SECONDS]]: sets $build (build/release by default) and $seconds (as set before, else
# 20); kvnt and kvnt-sim of that build must be there. The scratch folder and the simulator go at exit.
bench_setup() {
    local program
    build=${1:-build/release}
    seconds=${2:-${seconds:-20}}
    kvnt="$build/cli/kvnt"
    sim="$build/sim/kvnt-sim"
    for program in "$kvnt" "$sim"; do
        [ -x "$program" ] || { echo "missing $program: build the release preset first" >&2; exit 1; }
    done
    dir=$(mktemp -d)
    sim_pid=""
    pty=""
    master_env=() # NAME=VALUE settings kvnt and mbpoll run with
    trap 'stop_sim; rm -rf "$dir"' EXIT
}

# run_poll ERRORS OPTIONS...: kvnt poll on $pty for $seconds, what it says on stderr to ERRORS.
run_poll() {
    local errors=$1
    shift
    timeout -s INT "$seconds" env "${master_env[@]}" "$kvnt" poll --port "$pty" "$@" >/dev/null 2>"$errors" ||
        true
}

need_mbpoll() {
    command -v mbpoll >/dev/null || { echo "mbpoll is not installed" >&2; exit 1; }
}

# run_mbpoll OUTPUT OPTIONS...: mbpoll -l 10 reading the 35 registers of address 1 on $pty for $seconds,
# its output to OUTPUT.
run_mbpoll() {
    local output=$1
    shift
    timeout -s INT "$seconds" env "${master_env[@]}" \
        mbpoll -m rtu -b 9600 -P none -a 1 -0 -r 0 -c 35 -t 4 -l 10 "$@" "$pty" >"$output" 2>&1 || true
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
