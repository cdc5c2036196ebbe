#!/usr/bin/env bash
# End-to-end: the real program under a real X server, ended by signals and
# sharing its journal. SIGTERM, SIGHUP and SIGINT after Add save the journal
# and end with status 0; SIGKILL after Add or after typing loses nothing: the
# next start offers the changes back and the default answer restores them;
# two copies each adding a note keep both.
# Usage: run_signals.sh path/to/jotterbloom   (needs DISPLAY; exits 77 to skip without one)
set -euo pipefail

source "$(dirname "$0")/lib.sh"
need display xdotool xclip
scratch "$1"

# Every signal after Add: the process ends with status 0 and the file holds the note.
for sig in TERM HUP INT; do
    dir="$work/$sig"
    mkdir -p "$dir"
    printf 'old\r\n' > "$dir/JotterBloom.txt"
    start "$dir"
    add_note "before SIG$sig"
    kill "-$sig" "$pid"
    ended_with 0
    grep -q "before SIG$sig" "$dir/JotterBloom.txt" || fail "SIG$sig lost the note"
    no_log_left
done

# SIGKILL after Add and after typing: the next start restores on the default answer.
for what in add type; do
    dir="$work/kill-$what"
    mkdir -p "$dir"
    printf 'old\r\n' > "$dir/JotterBloom.txt"
    start "$dir"
    if [[ $what == add ]]; then
        add_note "killed after add"
        text="killed after add"
    else
        # Letters of several scripts, an emoji, a combining mark, a typed
        # line break and pasted ones of each kind: the restore gives back
        # exactly what was typed.
        click 46 56 # Edit
        click 300 100
        xdotool key ctrl+End
        xdotool type --delay 40 'killed while typing é😀 日本 e͂'
        xdotool key Return
        # xclip stays behind to serve the clipboard: not on the test's output,
        # which the test's runner waits on until every holder has closed it.
        printf 'p1\np2\r\np3\rp4' | xclip -selection clipboard -i >/dev/null 2>&1
        xdotool key ctrl+v
        text="killed while typing"
        sleep 0.3
    fi
    kill -9 "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
    launch "$dir"
    if [[ $what == add ]]; then
        # A logout while the question is open ends the program with status 0,
        # and the changes are offered again.
        question_box "$pid" >/dev/null || fail "no question after SIGKILL"
        kill -TERM "$pid"
        ended_with 0
        launch "$dir"
    fi
    # The question comes before the window shows; Enter takes its default answer.
    answer_restore_question "$pid"
    wid=$(main_window "$pid") || fail "no window after restoring"
    xdotool windowactivate --sync "$wid" 2>/dev/null || true
    click 200 18
    xdotool key Escape
    ended_with 0
    grep -q "$text" "$dir/JotterBloom.txt" || fail "SIGKILL ($what) lost the text"
    if [[ $what == type ]]; then
        cmp -s "$dir/JotterBloom.txt" <(printf 'old\r\nkilled while typing é😀 日本 e͂\r\np1\r\np2\r\np3\r\np4') ||
            fail "SIGKILL while typing: $(od -c "$dir/JotterBloom.txt" | head -8)"
    fi
    no_log_left
done
# Two copies on one journal, each adding a note: ended one after the other,
# the journal holds both notes, the later one's on top, and no question is asked.
dir="$work/two"
mkdir -p "$dir"
printf 'old\r\n' > "$dir/JotterBloom.txt"
start "$dir"
pidA=$pid widA=$wid
add_note "note of A"
start "$dir"
pidB=$pid widB=$wid
add_note "note of B"
kill -TERM "$pidB" # the second copy ends first, as at a logout
pid=$pidB
ended_with 0
pid=$pidA wid=$widA
raise_window
click 200 18
xdotool key Escape
ended_with 0
journal=$(tr -d '\r' < "$dir/JotterBloom.txt")
a=$(grep -n "note of A" <<<"$journal" | cut -d: -f1)
b=$(grep -n "note of B" <<<"$journal" | cut -d: -f1)
[[ -n $a && -n $b && $a -lt $b ]] || fail "two copies: $(head -c 400 <<<"$journal")"
[[ $(tail -n 1 <<<"$journal") == old ]] || fail "two copies lost the old journal"
no_log_left

# A journal with a second hard link is rewritten in place. SIGKILL at chosen
# moments after Esc: the journal is the old one or the new one, whole, and
# after the next start (which completes a rewrite cut short) the note is
# in it once.
dir="$work/inplace"
mkdir -p "$dir"
for i in $(seq 200000); do printf 'an older note, line %s of the journal\r\n' "$i"; done > "$work/big.txt"
for delay in 0 0.005 0.01 0.02 0.05; do
    cp "$work/big.txt" "$dir/JotterBloom.txt"
    ln -f "$dir/JotterBloom.txt" "$dir/second-name.txt"
    start "$dir"
    add_note "kept in place $delay"
    click 200 18
    xdotool key Escape
    sleep "$delay"
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
    ! grep -qaP '\x00' "$dir/JotterBloom.txt" || fail "NUL bytes in the journal after a kill ($delay s)"
    launch "$dir"
    if question_box "$pid" 25 >/dev/null; then
        answer_restore_question "$pid"
    fi
    wid=$(main_window "$pid") || fail "no window after the kill ($delay s)"
    raise_window
    click 200 18
    xdotool key Escape
    ended_with 0
    [[ $(grep -c "kept in place $delay" "$dir/JotterBloom.txt") == 1 ]] || fail "the note after a kill in place ($delay s)"
    cmp -s <(tail -c "$(stat -c %s "$work/big.txt")" "$dir/JotterBloom.txt") "$work/big.txt" ||
        fail "the old journal is not whole after a kill in place ($delay s)"
    cmp -s "$dir/JotterBloom.txt" "$dir/second-name.txt" || fail "the hard link lost its journal"
    no_log_left
done
echo "1 passed, 0 failed"
