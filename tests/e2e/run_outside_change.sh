#!/usr/bin/env bash
# End-to-end: another program cuts short or rewrites the journal while the
# real program shows it (a journal large enough to be shown from the file's
# own pages). The other program is not held back for long, the window goes
# on showing and scrolling through the journal as it was, and the close
# saves that journal as a copy (the default answer) beside the file the
# other program left. Then the window is stopped for longer than the kernel
# holds the other program back, which empties the journal meanwhile: the
# window goes on, and its copy keeps what was typed.
# Usage: run_outside_change.sh path/to/jotterbloom   (needs DISPLAY; exits 77 to skip without one)
set -euo pipefail

source "$(dirname "$0")/lib.sh"
need display xdotool
scratch "$1"
lease_time=/proc/sys/fs/lease-break-time
old_lease_time=
cleanup_also() {
    [[ -n "$old_lease_time" ]] && echo "$old_lease_time" >"$lease_time"
}

# 8 MB: a first line, 400,000 lines of notes, a last line.
original="$work/original.txt"
{
    printf 'first line of the journal\r\n'
    for _ in $(seq 400); do printf 'a note of twenty bytes\r\n%.0s' $(seq 1000); done
    printf 'the very last line\r\n'
} > "$original"

# Closes the window, which asks about the changed file: Save a copy, then OK
# on the box that says where the copy is.
close_saving_a_copy() { # what happened, for the messages
    click 200 18
    xdotool key Escape
    box=$(question_box "$pid") || fail "$1: no question about the changed file"
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    xdotool key Return # Save a copy
    box=$(information_box "$pid") || fail "$1: not told where the copy is"
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    xdotool key Return
    ended_with 0
}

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
    close_saving_a_copy "$change"

    copies=("$dir"/JotterBloom.conflict-*.txt)
    [[ ${#copies[@]} == 1 && -f ${copies[0]} ]] || fail "$change: no copy of the journal shown: $(ls "$dir")"
    cmp -s "${copies[0]}" "$original" || fail "$change: the copy is not the journal as it was shown"
    [[ "$(cat "$dir/JotterBloom.txt")" == "$left" ]] || fail "$change: the other program's file was replaced"
    echo "ok: $change while shown"
done

# Stopped (Ctrl+Z, a debugger, a frozen cgroup) for longer than the kernel
# holds the other program back: the lease is taken back while the window
# cannot act, and the journal is emptied under it. The kernel's wait is the
# whole machine's: set for this case only, under the lock the unit tests
# that set it take too.
if [[ -w $lease_time ]]; then
    dir="$work/stopped"
    mkdir -p "$dir"
    cp "$original" "$dir/JotterBloom.txt"
    start "$dir"
    add_note "typed before the stop"
    exec {lock}>>/tmp/jotterbloom-lease-break-time.lock
    flock "$lock"
    old_lease_time=$(cat "$lease_time")
    echo 2 >"$lease_time"
    kill -STOP "$pid"
    timeout 30 sh -c ": > '$dir/JotterBloom.txt'" || fail "stopped: the other program could not empty the journal"
    echo "$old_lease_time" >"$lease_time"
    old_lease_time=
    exec {lock}>&-
    kill -CONT "$pid"
    [[ ! -s "$dir/JotterBloom.txt" ]] || fail "stopped: the other program's change did not land"

    click 300 200
    xdotool key ctrl+End Page_Up Page_Up ctrl+Home ctrl+End
    sleep 0.5
    kill -0 "$pid" 2>/dev/null || fail "stopped: the program ended when it went on"

    close_saving_a_copy stopped

    # The copy: the note typed, then as many U+FFFD as the emptied journal had characters.
    copies=("$dir"/JotterBloom.conflict-*.txt)
    [[ ${#copies[@]} == 1 && -f ${copies[0]} ]] || fail "stopped: no copy of the journal shown: $(ls "$dir")"
    lost=$((3 * $(stat -c %s "$original")))
    kept=$(($(stat -c %s "${copies[0]}") - lost))
    ((kept > 0)) || fail "stopped: the copy is shorter than the journal was"
    head -c "$kept" "${copies[0]}" | grep -q "typed before the stop" || fail "stopped: the note typed is not in the copy"
    [[ -z "$(tail -c "$lost" "${copies[0]}" | tr -d '\357\277\275')" ]] ||
        fail "stopped: the lost journal is not U+FFFD in the copy"
    [[ ! -s "$dir/JotterBloom.txt" ]] || fail "stopped: the other program's file was replaced"
    echo "ok: emptied while the window was stopped"
else
    echo "the kernel's wait for a lease cannot be set here: the stopped window is not tried"
fi
echo "PASS"
