#!/usr/bin/env bash
# End-to-end: two and three copies of the real program on one journal, each
# adding a note, ended together by one SIGTERM (as a logout ends them), or
# with one of them killed (SIGKILL) and the rest ended by SIGTERM. Every note
# must be in the journal exactly once afterwards (the killed copy's after the
# next start restores it), above the old journal, with no log and no copy
# left. Each case runs RUNS times (20 by default).
# Usage: run_copies.sh path/to/jotterbloom   (needs DISPLAY; exits 77 to skip without one)
set -euo pipefail

source "$(dirname "$0")/lib.sh"
runs=${RUNS:-20}
need display xdotool
scratch "$1"

# A journal of a few MB, so that the saves take long enough to overlap.
old="$work/old.txt"
for i in $(seq 40000); do printf 'an older note, line %s of the journal\r\n' "$i"; done > "$old"

one_case() { # copies mode run
    local copies=$1 mode=$2 run=$3
    local dir="$work/$copies-$mode-$run"
    mkdir -p "$dir"
    cp "$old" "$dir/JotterBloom.txt"
    pids=()
    for c in $(seq "$copies"); do
        start "$dir"
        pids+=("$pid")
        add_note "note $c of run $run"
        # A note the window never got (the typing went astray on a busy X
        # server) is no note the program lost: told apart here.
        wait_for 10 note_logged "note $c of run $run" ||
            fail "$copies copies, $mode, run $run: note $c never reached copy $c (the typing went astray)"
    done
    if [[ $mode == term ]]; then
        kill -TERM "${pids[@]}"
    else
        kill -KILL "${pids[0]}"
        kill -TERM "${pids[@]:1}"
    fi
    for c in $(seq "$copies"); do
        pid=${pids[$((c - 1))]}
        if [[ $mode == kill && $c == 1 ]]; then
            ended_with 137
        else
            ended_with 0
        fi
    done
    pids=()
    if [[ $mode == kill ]]; then
        launch "$dir"
        answer_restore_question "$pid"
        wid=$(main_window "$pid") || fail "no window after restoring"
        raise_window
        click 200 18
        xdotool key Escape
        ended_with 0
    fi
    for c in $(seq "$copies"); do
        local n
        n=$(grep -c "^note $c of run $run" "$dir/JotterBloom.txt" || true)
        [[ $n == 1 ]] || fail "$copies copies, $mode, run $run: note $c is there $n times"
    done
    cmp -s <(tail -c "$(stat -c %s "$old")" "$dir/JotterBloom.txt") "$old" ||
        fail "$copies copies, $mode, run $run: the old journal is not whole below the notes"
    no_log_left
    [[ -z $(find "$dir" -name '*.conflict-*' -o -name '*.recovered-*' -o -name '*saving*') ]] ||
        fail "$copies copies, $mode, run $run: files were left beside the journal: $(ls "$dir")"
    rm -rf "$dir"
}

for copies in 2 3; do
    for mode in term kill; do
        for run in $(seq "$runs"); do
            one_case "$copies" "$mode" "$run"
        done
        echo "$copies copies, $mode: $runs runs kept every note"
    done
done
