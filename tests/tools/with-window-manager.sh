#!/usr/bin/env bash
# Runs a command on an X server of its own with a real window manager (openbox), as an
# operator's desktop has one: the window's frame and the screen's work area come from the
# manager, not from the offscreen platform's guesses.
#   tests/tools/with-window-manager.sh WIDTHxHEIGHT COMMAND [ARGS...]
# Each wait is on an event (the server's display number, the manager's start), with a
# guard against a hang only.
set -euo pipefail
size="$1"
shift
work="$(mktemp -d)"
xvfb=
wm=
cleanup() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/display" "$work/started"

Xvfb -displayfd 5 -nolisten tcp -screen 0 "${size}x24" 5>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
if ! read -r -t 60 number <"$work/display"; then
    echo "with-window-manager: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$number" QT_QPA_PLATFORM=xcb XAUTHORITY=/nonexistent/Xauthority
# No session manager, and nothing of the user's own read or written by the manager.
unset SESSION_MANAGER WAYLAND_DISPLAY
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
openbox --startup "sh -c 'echo started >$work/started'" 2>"$work/openbox.log" &
wm=$!
if ! read -r -t 60 _ <"$work/started"; then
    echo "with-window-manager: openbox did not start" >&2
    cat "$work/openbox.log" >&2
    exit 1
fi
"$@"
