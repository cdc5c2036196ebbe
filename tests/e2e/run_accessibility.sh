#!/usr/bin/env bash
# End-to-end: the real program with Qt's screen reader bridge on and a listener
# for text changes on the accessibility bus, as a screen reader has; a note is
# added and the journal typed into, and the program must live on, tell the
# listener each change, and save the journal.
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

click 200 18
xdotool key Escape
wait_for 10 bash -c "! kill -0 $pid 2>/dev/null" || fail "the program did not end on Esc"
wait "$pid" || fail "the program ended with status $?"
pid=
grep -q 'heard note' "$work/journal/JotterBloom.txt" || fail "the journal was not saved"
echo "1 passed, 0 failed"
