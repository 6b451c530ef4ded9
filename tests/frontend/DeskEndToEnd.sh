#!/usr/bin/env bash
# QuorvixDesk in a real window under Xvfb, driven with xdotool as a user would: a folder of 50
# pictures listed with thumbnails, the preview of the first one, the preview following a size
# change, a preset saved, the settings restored in a second session, and a batch stopped halfway
# leaving no partial file. Clicks go to places in the window at its default size.
# Usage: DeskEndToEnd.sh QUORVIXDESK
set -euo pipefail

desk=$1
for tool in Xvfb xdotool convert identify; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d)
display=":$((90 + RANDOM % 400))"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits up to $1 seconds for the command to succeed.
wait_for() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# 50 photo-like pictures, large enough that a batch takes some seconds.
pictures=$work/pictures
mkdir -p "$pictures"
convert -seed 7 -size 2400x1800 plasma:fractal -quality 90 "$work/base.jpg"
for i in $(seq -w 1 50); do cp "$work/base.jpg" "$pictures/photo$i.jpg"; done

# A real window on the X server, whatever platform the tests around choose.
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache TMPDIR=$work/tmp DISPLAY=$display QT_QPA_PLATFORM=xcb
mkdir -p "$TMPDIR"
Xvfb "$display" -screen 0 1366x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
wait_for 10 xdotool getdisplaygeometry >/dev/null 2>&1 || fail "Xvfb did not start"

window=""
start_desk() {
    "$desk" "$@" >/dev/null 2>&1 &
    desk_pid=$!
    pids+=("$desk_pid")
    window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quorvix UI$' | head -1) || fail "no window"
}
# Clicks at x y of the window's client area.
click() {
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove "$((X + $1))" "$((Y + $2))" click 1
    sleep 0.3
}
result_size() { identify -format '%wx%h' "$TMPDIR"/Quorvix-*/result.bmp 2>/dev/null; }
quit_desk() {
    click 1129 635                       # "Exit"
    xdotool key Return                   # "Do you really want to exit?" Yes
    wait_for 10 bash -c "! kill -0 $desk_pid 2>/dev/null" || fail "the window did not close"
}

# A folder of 50 pictures: rows, thumbnails of the rows in view, the preview of the first one.
start_desk "$pictures"
wait_for 30 bash -c "[ \$(find '$XDG_CACHE_HOME' -name '*.png' 2>/dev/null | wc -l) -ge 4 ]" || fail "no thumbnails made"
click 200 130                            # the first row
wait_for 20 bash -c "[ \"\$(identify -format '%wx%h' '$TMPDIR'/Quorvix-*/result.bmp 2>/dev/null)\" = 2400x1800 ]" \
    || fail "preview: $(result_size)"

# "Percent:" 25: the preview's result follows.
click 395 418
click 520 418
xdotool key ctrl+a type 25
wait_for 20 bash -c "[ \"\$(identify -format '%wx%h' '$TMPDIR'/Quorvix-*/result.bmp 2>/dev/null)\" = 600x450 ]" \
    || fail "preview after the size change: $(result_size)"

# A preset, then a new session that finds the settings again.
click 1030 573                           # "Save..."
sleep 0.5
xdotool type quarter
xdotool key Return
wait_for 10 test -f "$XDG_CONFIG_HOME/Quorvix/presets/quarter.ini" || fail "preset not saved"
quit_desk
grep -q '^Mode=percent$' "$XDG_CONFIG_HOME/Quorvix/QuorvixDesk.ini" || fail "settings not written"
rm -rf "$TMPDIR"/Quorvix-*
start_desk "$pictures"
click 200 130
wait_for 20 bash -c "[ \"\$(identify -format '%wx%h' '$TMPDIR'/Quorvix-*/result.bmp 2>/dev/null)\" = 600x450 ]" \
    || fail "settings not restored: $(result_size)"

# A batch stopped halfway: some results, each complete, no temporary file, no partial one.
click 868 635                            # "Start conversion"
wait_for 30 bash -c "ls '$pictures'/*.bmp >/dev/null 2>&1" || fail "the batch wrote nothing"
click 969 635                            # "Stop"
sleep 2
xdotool key Return                       # the closing message
done_count=$(find "$pictures" -name '*.bmp' | wc -l)
[ "$done_count" -ge 1 ] && [ "$done_count" -lt 50 ] || fail "$done_count of 50 converted: not stopped halfway"
[ -z "$(find "$pictures" -name '.*quorvix-*')" ] || fail "temporary files left: $(find "$pictures" -name '.*quorvix-*')"
for output in "$pictures"/*.bmp; do
    [ "$(identify -format '%wx%h' "$output")" = 600x450 ] || fail "partial or wrong result $output"
done
quit_desk
echo "end-to-end run passed ($done_count of 50 converted before the stop)"
