#!/bin/sh
# Starts a desktop program on a virtual display and waits until it shows a top-level window
# titled TITLE; prints the names of the top-level windows seen last, then ends the program.
# Gives up after SECONDS (default 60).
#   window_title.sh PROGRAM TITLE [SECONDS]
set -eu
program=$1
title=$2
limit=${3:-60}
if [ -z "${WINDOW_TITLE_ON_DISPLAY:-}" ]; then
    export WINDOW_TITLE_ON_DISPLAY=1
    exec timeout -k 5 $((limit + 20)) xvfb-run -a -s "-screen 0 1600x1000x24" \
        dbus-run-session -- "$0" "$@"
fi
"$program" >"${TMPDIR:-/tmp}/window_title.$$.log" 2>&1 &
child=$!
waited=0
names=
while [ "$waited" -lt "$limit" ]; do
    names=$(xwininfo -root -children 2>/dev/null | sed -n 's/^ *0x[0-9a-f]* "\(.*\)": .*/\1/p')
    printf '%s\n' "$names" | grep -qxF -- "$title" && break
    kill -0 "$child" 2>/dev/null || break
    sleep 1
    waited=$((waited + 1))
done
printf '%s\n' "$names"
kill "$child" 2>/dev/null || true
wait "$child" 2>/dev/null || true
