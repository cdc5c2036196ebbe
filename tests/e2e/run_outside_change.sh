#!/usr/bin/env bash
# End-to-end: another program cuts short or rewrites the journal while the
# real program shows it (a journal large enough to be shown from the file's
# own pages). The other program is not held back for long, the window goes
# on showing and scrolling through the journal as it was, and the close
# saves that journal as a copy (the default answer) beside the file the
# other program left.
# Usage: run_outside_change.sh path/to/jotterbloom   (needs DISPLAY; exits 77 to skip without one)
set -euo pipefail

program=$1
if [[ -z "${DISPLAY:-}" ]] || ! command -v xdotool >/dev/null; then
    echo "no X display or xdotool: skipped"
    [[ -n "${CI:-}" ]] && exit 1
    exit 77
fi

work=$(mktemp -d)
pid=
cleanup() {
    [[ -n "$pid" ]] && kill -9 "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/program"
cp "$program" "$work/program/jotterbloom"

source "$(dirname "$0")/lib.sh"

# 8 MB: a first line, 400,000 lines of notes, a last line.
original="$work/original.txt"
{
    printf 'first line of the journal\r\n'
    for _ in $(seq 400); do printf 'a note of twenty bytes\r\n%.0s' $(seq 1000); done
    printf 'the very last line\r\n'
} > "$original"

for change in truncate rewrite; do
    dir="$work/$change"
    mkdir -p "$dir"
    cp "$original" "$dir/JotterBloom.txt"
    start "$dir"
    case $change in
    truncate) # cut to 100 bytes, in place
        left=$(head -c 100 "$original")
        timeout 30 dd if=/dev/null of="$dir/JotterBloom.txt" bs=1 seek=100 status=none ||
            fail "the other program could not cut the journal short" ;;
    rewrite) # emptied and written anew, in place
        left='rewritten by another program'
        timeout 30 sh -c "printf '%s' '$left' > '$dir/JotterBloom.txt'" ||
            fail "the other program could not rewrite the journal" ;;
    esac
    [[ "$(cat "$dir/JotterBloom.txt")" == "$left" ]] || fail "$change: the other program's change did not land"

    # Through the whole journal as shown: its end, and back up a few pages.
    click 300 200
    xdotool key ctrl+End Page_Up Page_Up ctrl+Home ctrl+End
    sleep 0.5
    kill -0 "$pid" 2>/dev/null || fail "$change: the program ended while showing the journal"

    # Close: the file changed, so the journal shown is saved as a copy.
    click 200 18
    xdotool key Escape
    box=$(question_box "$pid") || fail "$change: no question about the changed file"
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    xdotool key Return # Save a copy
    box=$(information_box "$pid") || fail "$change: not told where the copy is"
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    xdotool key Return
    ended_with 0

    copies=("$dir"/JotterBloom.conflict-*.txt)
    [[ ${#copies[@]} == 1 && -f ${copies[0]} ]] || fail "$change: no copy of the journal shown: $(ls "$dir")"
    cmp -s "${copies[0]}" "$original" || fail "$change: the copy is not the journal as it was shown"
    [[ "$(cat "$dir/JotterBloom.txt")" == "$left" ]] || fail "$change: the other program's file was replaced"
    echo "ok: $change while shown"
done
echo "PASS"
