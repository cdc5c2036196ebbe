#!/usr/bin/env bash
# End-to-end: a misspelt word typed into the input line of the real program is
# underlined: the screen under it holds the underline's red, and the same word
# spelt right leaves it clean. Where an accessibility bus can be had, a
# screen reader reads the word's invalid:spelling attribute too. A suggestion
# chosen in the journal's menu while a note is handed over replaces its word.
# Usage: run_spelling.sh path/to/jotterbloom   (needs DISPLAY; exits 77 to skip without one)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
need display xdotool xwd python3

# With a screen reader's bus: the rest runs on a private session bus, which
# starts the accessibility bus and its registry on demand.
if [[ -z "${JOTTERBLOOM_IN_SESSION:-}" ]] && command -v dbus-run-session >/dev/null &&
    [[ -x /usr/libexec/at-spi-bus-launcher ]] && /usr/bin/python3 -c "import dbus" 2>/dev/null; then
    scratch "$1"
    mkdir -m 700 "$work/runtime"
    JOTTERBLOOM_IN_SESSION=1 XDG_RUNTIME_DIR="$work/runtime" HOME="$work" \
        dbus-run-session -- bash "$0" "$1" "$work" 2>"$work/session.log" ||
        { status=$?; grep -v 'fd limit' "$work/session.log" | tail -n 20; exit $status; }
    exit 0
fi
if [[ -n "${JOTTERBLOOM_IN_SESSION:-}" ]]; then
    work=$2 # made outside, and removed there
    trap cleanup EXIT
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    # The accessibility bus runs before the program looks for it.
    /usr/bin/python3 -c 'import dbus; dbus.SessionBus().get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(dbus_interface="org.a11y.Bus")' ||
        fail "no accessibility bus"
else
    scratch "$1"
fi
[[ -n $(ls /usr/share/hunspell/en_US.dic 2>/dev/null) ]] || skip "no English dictionary (hunspell-en-us)"

# Spelling on in the settings beside the program; enchant's word lists in
# the scratch folder, not the user's.
printf '[Spelling]\r\nCheck Spelling=1\r\nLanguage=en_US\r\n' > "$work/program/jotterbloom.ini"
mkdir -p "$work/journal" "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
start "$work/journal"

# The input line: 505 x 21 at (7, 8) of the client area.
red_in_input_line() {
    xwd -silent -id "$wid" > "$work/shot.xwd"
    python3 "$here/red_pixels.py" "$work/shot.xwd" 7 8 505 21
}
underlined() { (( $(red_in_input_line) > 0 )); }
type_into_input_line() { # text
    click 200 18
    xdotool key ctrl+a BackSpace
    xdotool type --delay 20 "$1"
    xdotool key Home # the same caret for both pictures
}

type_into_input_line 'Hoose'
wait_for 10 underlined || fail "the misspelt word is not underlined"
if [[ -n "${JOTTERBLOOM_IN_SESSION:-}" ]]; then
    heard=$(/usr/bin/python3 "$here/atspi_attributes.py" Note 1) || fail "no screen reader's view"
    [[ $heard == "invalid=spelling 0 5" ]] || fail "a screen reader reads '$heard' on the word"
fi
type_into_input_line 'House'
sleep 1 # time for a check that should not mark it
[[ $(red_in_input_line) == 0 ]] || fail "the word spelt right is underlined too"

xdotool key Escape
ended_with 0
grep -q 'Check Spelling=1' "$work/program/jotterbloom.ini" || fail "the setting was not kept"

# The journal's menu on a misspelt word stays open while `--add` hands a note
# over (it lands at the top): the suggestion chosen then replaces that word,
# never the text now where the word was (the new entry's header).
printf 'my speling\r\n' > "$work/journal/JotterBloom.txt"
start "$work/journal"
click 60 56 # Edit on
click 40 86 # on the word, in the journal's first row
xdotool key shift+F10
sleep 0.5
(cd "$work/journal" && env -u DISPLAY XDG_STATE_HOME="$work/state" \
    "$work/program/jotterbloom" --add "A note") || fail "--add into the window ended with $?"
xdotool key Down Return # the first suggestion
sleep 0.3
xdotool key Escape
ended_with 0
journal=$(tr -d '\r' < "$work/journal/JotterBloom.txt")
head -n 1 <<<"$journal" | grep -qx 'v [0-9-]* v' || fail "the entry header was changed: $journal"
grep -q '^A note$' <<<"$journal" || fail "the note is missing: $journal"
grep -qx 'my spelling' <<<"$journal" || fail "the word was not replaced: $journal"
echo "e2e spelling: OK"
