#!/usr/bin/env bash
# End-to-end: the real program with Qt's screen reader bridge on and a listener
# for text changes on the accessibility bus, as a screen reader has; a note is
# added and the journal typed into, and the program must live on, tell the
# listener each change, caret move and selection, and save the journal.
# Usage: run_accessibility.sh path/to/jotterbloom   (needs DISPLAY; exits 77 to skip without one)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
need display xdotool dbus-run-session
[[ -x /usr/libexec/at-spi-bus-launcher ]] || skip "no AT-SPI"
/usr/bin/python3 -c "import dbus, gi" 2>/dev/null || skip "no python3-dbus"

# Everything below runs on a private session bus, which starts the
# accessibility bus and its registry on demand.
if [[ -z "${JOTTERBLOOM_IN_SESSION:-}" ]]; then
    scratch "$1"
    mkdir -m 700 "$work/runtime"
    JOTTERBLOOM_IN_SESSION=1 XDG_RUNTIME_DIR="$work/runtime" HOME="$work" \
        dbus-run-session -- bash "$0" "$1" "$work" 2>"$work/session.log" ||
        { status=$?; grep -v 'fd limit' "$work/session.log" | tail -n 20; exit $status; }
    exit 0
fi

# In the session: the scratch folder is the one made outside, and removed there.
work=$2
trap cleanup EXIT
listener=
cleanup_also() { [[ -n "$listener" ]] && kill "$listener"; }

/usr/bin/python3 "$here/atspi_listener.py" "$work/events" "$work/ready" &
listener=$!
wait_for 20 test -e "$work/ready" || fail "the listener did not start"

mkdir -p "$work/journal"
printf 'older note\n' >"$work/journal/JotterBloom.txt"
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 XDG_CURRENT_DESKTOP= start "$work/journal"

# Add a note (the program's change), then type into the journal (the user's).
click 200 18
xdotool type --delay 20 'heard note'
click 165 52 # Add
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "the program died when the note was added"
click 46 56 # Edit
click 400 101
xdotool type --delay 20 'xy'
xdotool key BackSpace
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "the program died while the journal was typed into"

heard() { wait_for 10 grep -q "$1" "$work/events"; }
heard '^insert 0 [0-9]* .*heard note' || fail "the listener did not hear the note: $(tail -c 1500 "$work/events")"
heard '^insert [0-9]* 1 x$' || fail "the listener did not hear typing"
heard '^delete [0-9]* 1 y$' || fail "the listener did not hear the deletion"
kill -0 "$pid" 2>/dev/null || fail "the program died"

# A line break is one character to a screen reader: Right at the first
# line's end (the entry's date line, 14 characters) moves the caret by one,
# past a "\n". Every change of the selection is told, by keyboard, by mouse
# and by Ctrl+A.
xdotool key ctrl+Home End Right
heard '^caret 15 \\n$' || fail "the caret did not move past one \\n: $(grep caret "$work/events" | tail -n 5)"
selections() { grep -c '^selection$' "$work/events" || true; }
told=$(selections)
told_again() { (($(selections) > told)); }
xdotool key shift+End
wait_for 10 told_again || fail "a selection by keyboard was not told"
told=$(selections)
xdotool mousemove --window "$wid" 20 86 mousedown 1 mousemove --window "$wid" 60 110 \
    mousemove --window "$wid" 140 130 mouseup 1
wait_for 10 told_again || fail "a selection by mouse was not told"
told=$(selections)
xdotool key ctrl+a
wait_for 10 told_again || fail "Ctrl+A was not told"

click 200 18
xdotool key Escape
wait_for 10 bash -c "! kill -0 $pid 2>/dev/null" || fail "the program did not end on Esc"
wait "$pid" || fail "the program ended with status $?"
pid=
grep -q 'heard note' "$work/journal/JotterBloom.txt" || fail "the journal was not saved"
echo "1 passed, 0 failed"
