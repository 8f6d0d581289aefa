#!/usr/bin/env bash
# The NSIS installer under wine: a silent install into Program Files with its Start-menu entry, the
# installed program started (its window shows, closing it exits with 0), a silent uninstall, and then
# nothing left of it but the user's saved selections in the registry.
#   run_installer_under_wine.sh WINDOWS_BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] || { echo "usage: $0 WINDOWS_BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
installer=$("$here/../../packaging/windows/make_installer.sh" "$build" | tail -n 1)
[ -f "$installer" ] || { echo "no installer was made" >&2; exit 1; }

. "$here/wine_env.sh"
scratch=$(mktemp -d "$build/installer-wine.XXXXXX")
host_pid=""
cleanup() {
    wine_cleanup
    [ -n "$host_pid" ] && wait "$host_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
wine_setup "$scratch"

drive_c="$WINEPREFIX/drive_c"
installed="$drive_c/Program Files/kvnt-host"
menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/kvnt-host"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kvnt-host'

# Selections saved by an earlier run: an uninstall must leave them.
wine_run 60 reg add 'HKCU\Software\KVNT_B2' /v Modbus_com /d 2 /f >/dev/null
wine_run 60 reg add 'HKCU\Software\KVNT_B2' /v Modbus_id /d 7 /f >/dev/null

wine_log "installing $(basename "$installer") silently"
wine_run 300 "$installer" /S || fail "the installer exited with $?"
[ -f "$installed/kvnt-host.exe" ] || fail "no kvnt-host.exe in Program Files"
[ -f "$installed/Qt6Core.dll" ] && [ -f "$installed/plugins/platforms/qwindows.dll" ] ||
    fail "the Qt DLLs or the platform plugin are missing"
grep -q 'GNU GENERAL PUBLIC LICENSE' "$installed/LICENSE.txt" || fail "no licence beside the program"
[ -f "$menu/kvnt-host.lnk" ] || fail "no Start-menu entry"
[ -f "$installed/uninstall.exe" ] || fail "no uninstaller"
wine_run 60 reg query "$uninstall_key" /v UninstallString >/dev/null || fail "no uninstall entry in the registry"

wine_log "starting the installed program"
timeout --kill-after=10 120 "$wine" 'C:\Program Files\kvnt-host\kvnt-host.exe' </dev/null >"$scratch/host.log" 2>&1 &
host_pid=$!
window=""
for _ in $(seq 600); do
    window=$(xdotool search --onlyvisible --name 'KVNT' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$host_pid" 2>/dev/null || fail "the installed program ended before its window showed"
    sleep 0.1
done
[ -n "$window" ] || fail "the installed program's window did not appear"
sleep 1
xdotool mousemove --window "$window" 300 200 click 1
xdotool key alt+F4
status=0
wait "$host_pid" || status=$?
host_pid=""
[ "$status" -eq 0 ] || fail "the installed program exited with $status"

wine_log "uninstalling silently"
# The uninstaller copies itself away and runs from there: wait for its work to be done.
wine_run 300 'C:\Program Files\kvnt-host\uninstall.exe' /S || fail "the uninstaller exited with $?"
for _ in $(seq 600); do
    [ -e "$installed" ] || [ -e "$menu" ] || break
    sleep 0.1
done
timeout 120 "$wineserver" -w || true
[ ! -e "$installed" ] || fail "left in Program Files: $(cd "$installed" && find . | tr '\n' ' ')"
[ ! -e "$menu" ] || fail "the Start-menu folder is still there"
if wine_run 60 reg query "$uninstall_key" >/dev/null 2>&1; then fail "the uninstall entry is still there"; fi
registry=$(wine_run 60 reg query 'HKCU\Software\KVNT_B2' | tr -d '\r')
grep -Eq 'Modbus_com +REG_SZ +2$' <<<"$registry" && grep -Eq 'Modbus_id +REG_SZ +7$' <<<"$registry" ||
    fail "the saved selections did not survive the uninstall: $registry"
echo "installed, started, uninstalled; only the saved selections are left"
