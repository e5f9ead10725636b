#!/bin/sh
# Runs a command on a virtual X screen of a given size with a window manager, as operators
# see windows (framed, with title bars):  on_x_screen.sh 1600x900 COMMAND [ARGUMENTS...]
# The screen gets the first free display number; both go when the command ends.
set -u
size=$1
shift
fd_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$fd_file" ] && break
    sleep 0.05
done
display=":$(cat "$fd_file")"
rm -f "$fd_file"
if [ "$display" = ":" ]; then
    kill "$xvfb" 2>/dev/null
    echo "on_x_screen: the virtual X screen did not start" >&2
    exit 1
fi
wm=
if command -v openbox >/dev/null 2>&1; then
    DISPLAY=$display openbox >/dev/null 2>&1 &
    wm=$!
    # Until it manages the screen: it then names itself on the root window.
    if command -v xprop >/dev/null 2>&1; then
        for _ in $(seq 100); do
            DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
            sleep 0.1
        done
    else
        sleep 2
    fi
    export TESKAR7_WINDOW_MANAGER=openbox
fi
DISPLAY=$display "$@"
status=$?
[ -n "$wm" ] && kill "$wm" 2>/dev/null
kill "$xvfb" 2>/dev/null
wait 2>/dev/null
exit $status
