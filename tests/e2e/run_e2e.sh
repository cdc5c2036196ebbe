#!/usr/bin/env bash
# End-to-end: the real program in a real X server, driven by real input events.
# Usage: run_e2e.sh path/to/jotterbloom   (needs DISPLAY; exits 77 to skip without one)
set -euo pipefail

source "$(dirname "$0")/lib.sh"
need display xdotool xclip
scratch "$1"

# The journal is in the directory the program starts in.
mkdir -p "$work/journal" "$work/path"
printf 'see http://example.org/e2e here\nolder note\n' > "$work/journal/JotterBloom.txt"

# A stand-in for the desktop's opener: it records what it was asked to open.
cat > "$work/path/xdg-open" <<STUB
#!/bin/sh
printf '%s\n' "\$1" >> "$work/opened"
STUB
chmod +x "$work/path/xdg-open"

PATH="$work/path:$PATH" XDG_CURRENT_DESKTOP= start "$work/journal"

# A left click on the link in the first line opens exactly that address.
click 80 86
wait_for 10 grep -qx 'http://example.org/e2e' "$work/opened" 2>/dev/null ||
    fail "the link was not opened: $(cat "$work/opened" 2>/dev/null)"

# With "Edit" checked the journal takes typing; unchecked, it is read-only again.
click 46 56 # Edit
click 400 101 # right of the end of the second line
xdotool type --delay 20 ' plus typed'
click 46 56
xdotool type --delay 20 'refused'

# Auto Copy: a double click selects a word, and its release copies it.
xdotool mousemove --window "$wid" 20 101 click --repeat 2 --delay 80 1
wait_for 10 bash -c "[[ \"\$(xclip -o -selection clipboard 2>/dev/null)\" == older ]]" ||
    fail "Auto Copy did not copy the word: '$(xclip -o -selection clipboard 2>/dev/null)'"
# The selection is offered as X11's primary selection too, its text made when
# another program asks for it.
[[ "$(xclip -o -selection primary 2>/dev/null)" == older ]] ||
    fail "the primary selection is not the word: '$(xclip -o -selection primary 2>/dev/null)'"

# The selected word is dragged to the line's end while Edit is on: it moves there.
click 46 56 # Edit
xdotool mousemove --window "$wid" 20 101 mousedown 1 mousemove --window "$wid" 40 101 \
    mousemove --window "$wid" 200 101 sleep 0.3 mousemove --window "$wid" 400 101 sleep 0.3 \
    mouseup 1
sleep 0.5
click 46 56

# Type a note into the input line and add it.
click 200 18
xdotool type --delay 20 'e2e note'
sleep 0.3
click 165 52 # Add
# The next note is typed at once: the keys go to the input line, not to the
# Exit button (whose blank would close the window).
xdotool type --delay 20 'second note'
sleep 0.3
click 165 52 # Add

# Search a word that is there (no box), then one that is not (the Information box).
click 200 18
xdotool type --delay 20 'older'
click 253 52 # Search
sleep 0.5
if xdotool search --onlyvisible --name '^Information$' >/dev/null 2>&1; then
    fail "a hit showed the Information box"
fi
click 200 18
xdotool key ctrl+a
xdotool type --delay 20 'absent'
click 253 52
box=$(timeout 10 xdotool search --sync --onlyvisible --name '^Information$' | head -n 1) ||
    fail "a miss showed no Information box"
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key Return
wait_for 10 bash -c "! xdotool search --onlyvisible --name '^Information\$' >/dev/null 2>&1" ||
    fail "the Information box did not close"

# Esc closes the window, which saves the journal.
click 200 18
xdotool key Escape
wait_for 10 bash -c "! kill -0 $pid 2>/dev/null" || fail "the program did not end on Esc"
pid=

entry() { printf 'v %s v\r\n\r\n\r\n\r\n%s\r\n' "$(date +%F)" "$1"; for _ in $(seq 18); do printf '\r\n'; done; }
expected=$(entry 'second note'; entry 'e2e note';
           printf 'see http://example.org/e2e here\r\n note plus typedolder\r\n')
actual=$(cat "$work/journal/JotterBloom.txt")
[[ "$actual" == "$expected" ]] || fail "journal on disk differs: $(od -c "$work/journal/JotterBloom.txt" | head -n 20)"
grep -q '^Auto Copy=1' "$work/program/jotterbloom.ini" || fail "no settings file beside the program"

echo "1 passed, 0 failed"
