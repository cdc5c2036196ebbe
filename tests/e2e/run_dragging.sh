#!/usr/bin/env bash
# End-to-end: dragging the journal's selected text out of it, with real mouse
# events: into the window's own input line, and into another copy of the program.
# Usage: run_dragging.sh path/to/jotterbloom   (needs DISPLAY; exits 77 to skip without one)
set -euo pipefail

source "$(dirname "$0")/lib.sh"
need display xdotool python3
scratch "$1"

mkdir -p "$work/other" "$work/journal"
printf 'other\n' > "$work/other/JotterBloom.txt"
long=$(python3 -c "print('w' * 40000, end='')")
printf 'alpha beta gamma\n%s\nend' "$long" > "$work/journal/JotterBloom.txt"

# The other copy, with Edit on, to the right of the first.
start "$work/other"
other_wid=$wid
pids+=("$pid")
xdotool windowmove --sync "$wid" 600 0 || true
click 46 56
start "$work/journal"
click 46 56

drag() { # from-x from-y to-window to-x to-y: presses inside the selection and drops there
    xdotool mousemove --window "$wid" "$1" "$2" mousedown 1 mousemove --window "$wid" $(($1 + 10)) "$2" \
        mousemove --window "$3" 100 100 sleep 0.3 mousemove --window "$3" "$4" "$5" sleep 0.5 mouseup 1
    sleep 0.5
}

# A line longer than the input line holds, dropped on the input line with
# Edit on: it is copied there, and the journal keeps all of it.
xdotool mousemove --window "$wid" 30 101 click --repeat 3 --delay 80 1
sleep 0.6
drag 30 101 "$wid" 200 18

# A word moved into the other copy leaves this journal.
xdotool mousemove --window "$wid" 60 86 click --repeat 2 --delay 80 1
sleep 0.6
drag 60 86 "$other_wid" 300 86

for each in "$wid" "$other_wid"; do
    wid=$each
    raise_window
    click 46 56 # Edit off
    click 200 18
    xdotool key ctrl+a BackSpace Escape
    sleep 0.5
done
wait_for 10 bash -c "! kill -0 $pid 2>/dev/null" || fail "the program did not end on Esc"
for p in "${pids[@]}"; do
    wait_for 10 bash -c "! kill -0 $p 2>/dev/null" || fail "the other copy did not end"
done
pids=()
pid=

[[ "$(cat "$work/journal/JotterBloom.txt")" == "$(printf 'alpha  gamma\r\n%s\r\nend' "$long")" ]] ||
    fail "the journal differs: $(head -c 60 "$work/journal/JotterBloom.txt" | od -c)... $(wc -c < "$work/journal/JotterBloom.txt") bytes"
[[ "$(cat "$work/other/JotterBloom.txt")" == "$(printf 'otherbeta\r\n')" ]] ||
    fail "the other copy's journal differs: $(od -c "$work/other/JotterBloom.txt")"
echo "1 passed, 0 failed"
