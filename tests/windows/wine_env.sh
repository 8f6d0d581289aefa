# Sourced by the scripts that run Windows programs under wine: a throw-away prefix of the caller's own,
# an Xvfb display of its own, bounded waits, and a clean-up that stops only what was started here.
#   wine_setup SCRATCH_DIR     prefix in SCRATCH_DIR/prefix, started (wineboot) and on a display
#   wine_run SECONDS PROGRAM…  runs under wine, killed after SECONDS
# The caller's EXIT trap must call wine_cleanup.

wine=$(command -v wine || command -v wine64 || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; } || true)
wineserver=$(command -v wineserver || { [ -x /usr/lib/wine/wineserver64 ] && echo /usr/lib/wine/wineserver64; } || true)
wine_xvfb_pid=""

wine_log() { printf '[wine %s] %s\n' "$(date -u +%H:%M:%S)" "$*" >&2; }

# Xvfb on a free display number.
wine_start_xvfb() {
    local n
    for n in $(seq 150 250); do
        { [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; } && continue
        Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
        wine_xvfb_pid=$!
        for _ in $(seq 100); do
            if DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
                export DISPLAY=":$n"
                return 0
            fi
            kill -0 "$wine_xvfb_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill "$wine_xvfb_pid" 2>/dev/null || true
        wine_xvfb_pid=""
    done
    wine_log "could not start Xvfb"
    return 1
}

wine_setup() {
    local scratch=$1
    [ -n "$wine" ] && [ -n "$wineserver" ] || { wine_log "wine not found"; return 1; }
    mkdir -p "$scratch/tmp"
    export WINEPREFIX="$scratch/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    # Wine makes its server's socket folder under TMPDIR: keep it in ours.
    export TMPDIR="$scratch/tmp"
    unset WAYLAND_DISPLAY
    wine_start_xvfb || return 1
    wine_log "starting wine in $WINEPREFIX"
    timeout --kill-after=10 300 "$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
    timeout 120 "$wineserver" -w || true
    # A crash ends the program with its exit code instead of waiting in wine's debugger.
    wine_run 60 reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f \
        >/dev/null 2>&1 || true
}

wine_run() {
    local seconds=$1
    shift
    timeout --kill-after=10 "$seconds" "$wine" "$@" </dev/null
}

# Ends this prefix's wineserver (and with it its programs), then the display.
wine_cleanup() {
    if [ -n "${WINEPREFIX:-}" ] && [ -n "$wineserver" ]; then "$wineserver" -k >/dev/null 2>&1 || true; fi
    if [ -n "$wine_xvfb_pid" ]; then kill "$wine_xvfb_pid" 2>/dev/null || true; fi
}
