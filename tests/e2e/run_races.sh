#!/usr/bin/env bash
# End-to-end: races between the open window and a sync engine on the real program.
#   rename  the close's save is held at its rename (strace delays it) while a
#           version from elsewhere is renamed over the journal: that version
#           is not replaced, the close merges it with the note typed here;
#           again on a FUSE mount (bindfs), which cannot swap two names
#   typing  typing goes on while a large journal's version from elsewhere is
#           merged: every key survives, the merge comes in, the close right after the
#           typing asks nothing, and the journal holds both
# Usage: run_races.sh path/to/jotterbloom   (needs DISPLAY, xdotool, strace, python3; exits 77 to skip)
set -euo pipefail

source "$(dirname "$0")/lib.sh"
need display xdotool strace python3
scratch "$1"

old_entry=$'v 2026-01-01 v\r\n\r\n\r\n\r\nan old note\r\n'
their_entry() { # note
    printf 'v 2026-12-16 v\r\n\r\n\r\n\r\n%s\r\n' "$1"
    printf '\r\n%.0s' $(seq 18)
}
# Renames a file over the journal, as a sync engine puts its download in place.
deliver() { # folder file
    mv "$2" "$1/.syncing.tmp"
    mv "$1/.syncing.tmp" "$1/JotterBloom.txt"
}
close_window() {
    raise_window
    click 200 18
    xdotool key Escape
    if box=$(question_box "$pid" 25); then
        xdotool windowfocus --sync "$box" 2>/dev/null || true
        xdotool key Return
        fail "$1: a question at the close"
    fi
    ended_with 0
}
holds_once() { # scenario file text...
    local what=$1 file=$2 text
    shift 2
    for text in "$@"; do
        [[ $(grep -cF -- "$text" "$file") == 1 ]] ||
            fail "$what: \"$text\" is not in the journal once: $(tr -d '\r' <"$file" | grep -v '^$' | head)"
    done
}

# ---- rename: held at the close's rename ---------------------------------------
mounted=
cleanup_also() { [[ -n $mounted ]] && fusermount -u -z "$mounted"; }
rename_case() { # what folder
    local what=$1 dir=$2 tracer
    printf '%s' "$old_entry" >"$dir/JotterBloom.txt"
    (cd "$dir" && XDG_STATE_HOME="$work/state" exec strace -f -qq -o "$work/trace" \
        -e trace=renameat,renameat2 -e inject=renameat,renameat2:delay_enter=3000000 \
        "$work/program/jotterbloom") &
    tracer=$!
    pids=("$tracer")
    wait_for 10 pgrep -P "$tracer" -x jotterbloom >/dev/null || fail "$what: the program did not start"
    pid=$(pgrep -P "$tracer" -x jotterbloom)
    wid=$(main_window "$pid") || fail "$what: the window did not appear"
    raise_window
    add_note "ours, typed"
    { their_entry "theirs, synced"; printf '%s' "$old_entry"; } >"$work/theirs"
    : >"$work/trace"
    kill -TERM "$pid"
    wait_for 30 grep -qa '"JotterBloom.txt"' "$work/trace" || fail "$what: the save's rename was not seen"
    deliver "$dir" "$work/theirs" # while the save waits at its rename
    wait_for 60 bash -c "! kill -0 $tracer 2>/dev/null" || fail "$what: the program did not end"
    pid=
    holds_once "$what" "$dir/JotterBloom.txt" "ours, typed" "theirs, synced" "an old note"
    # (a FUSE mount drops the names of closed files a moment after the close)
    wait_for 10 bash -c "[[ \$(ls -A '$dir') == JotterBloom.txt ]]" ||
        fail "$what: files were left beside the journal: $(ls -A "$dir")"
    echo "ok: rename over the journal during the close's save ($what)"
}
mkdir -p "$work/rename"
rename_case rename "$work/rename"
if command -v bindfs >/dev/null; then
    mkdir -p "$work/under" "$work/fuse"
    bindfs "$work/under" "$work/fuse" || fail "bindfs could not mount"
    mounted=$work/fuse
    rename_case "rename on FUSE" "$work/fuse"
    fusermount -u -z "$mounted"
    mounted=
else
    echo "rename on FUSE: skipped (no bindfs)"
    [[ -n "${CI:-}" ]] && exit 1
fi

# ---- typing: during a large journal's merge -------------------------------------
dir="$work/typing"
mkdir -p "$dir"
python3 - "$dir/JotterBloom.txt" <<'PY'
import sys
entry = "v 2026-12-%02d v\r\n\r\n\r\n\r\n" + "garden morning coffee river " * 40 + "\r\n" + "\r\n" * 18
with open(sys.argv[1], "w", newline="") as out:
    out.write("".join(entry % (15 - i % 14) for i in range(40000)))  # about 50 MB
PY
start "$dir"
click 46 56 # Edit
click 300 100
xdotool key ctrl+End
typed="typed while merging, one two three four five six seven eight nine ten"
xdotool type --delay 12 "$typed $typed $typed $typed $typed" &
typist=$!
sleep 1
{ their_entry "theirs from elsewhere"; cat "$dir/JotterBloom.txt"; } >"$work/theirs"
deliver "$dir" "$work/theirs"
wait "$typist"
close_window typing
holds_once typing "$dir/JotterBloom.txt" "$typed $typed $typed $typed $typed" "theirs from elsewhere"
[[ -z $(find "$dir" -name 'JotterBloom.conflict-*') ]] || fail "typing: a copy was kept beside"
echo "ok: typing during a merge"
echo "PASS"
