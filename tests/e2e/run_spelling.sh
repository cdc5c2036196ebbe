#!/usr/bin/env bash
# End-to-end: a misspelt word typed into the input line of the real program is
# underlined: the screen under it holds the underline's red, and the same word
# spelt right leaves it clean.
# Usage: run_spelling.sh path/to/jotterbloom   (needs DISPLAY; exits 77 to skip without one)
set -euo pipefail

source "$(dirname "$0")/lib.sh"
need display xdotool xwd python3
scratch "$1"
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
    python3 "$(dirname "$0")/red_pixels.py" "$work/shot.xwd" 7 8 505 21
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
type_into_input_line 'House'
sleep 1 # time for a check that should not mark it
[[ $(red_in_input_line) == 0 ]] || fail "the word spelt right is underlined too"

xdotool key Escape
ended_with 0
grep -q 'Check Spelling=1' "$work/program/jotterbloom.ini" || fail "the setting was not kept"
echo "e2e spelling: OK"
