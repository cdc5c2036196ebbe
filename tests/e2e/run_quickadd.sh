#!/usr/bin/env bash
# End-to-end: `jotterbloom --add` beside the real program. A window open on
# the journal takes the note and shows it at once; with two windows one takes
# it; a window killed while the note is handed over loses nothing and adds
# nothing twice; 50 quick adds in a row all arrive, in order; connections
# held open cost the window nothing; another user's server gets no note.
# Usage: run_quickadd.sh path/to/jotterbloom   (needs DISPLAY; exits 77 to skip without one)
set -euo pipefail

source "$(dirname "$0")/lib.sh"
need display xdotool
scratch "$1"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

quick_add() { # folder note: runs --add there, without a display
    (cd "$1" && env -u DISPLAY XDG_STATE_HOME="$work/state" "$work/program/jotterbloom" --add "$2")
}
count() { # folder text
    grep -c -- "$2" "$1/JotterBloom.txt" || true
}
line_of() { # folder text
    grep -n -- "$2" "$1/JotterBloom.txt" | head -n 1 | cut -d: -f1
}
socket_of() { # folder runtime-folder: where a window on the folder's journal listens
    local hash
    hash=$(printf '%s' "$(realpath "$1")/JotterBloom.txt" | sha256sum | cut -c1-24)
    echo "$2/jotterbloom-$hash.socket"
}
peer() { # mode socket [count]: starts socket_peer.py, waits until it is ready, sets $peer_pid
    "${as_peer[@]}" /usr/bin/python3 "$(dirname "$0")/socket_peer.py" "$@" "$2.ready" &
    peer_pid=$!
    pids+=("$peer_pid")
    for _ in $(seq 100); do
        [[ -s "$2.ready" ]] && return 0
        sleep 0.1
    done
    fail "socket_peer.py $1 did not get ready"
}
as_peer=()

# A window open on the journal takes the note: its search finds it at once,
# and the journal saved at close holds it once, above the window's own note.
dir="$work/one"
mkdir -p "$dir"
printf 'old\r\n' > "$dir/JotterBloom.txt"
start "$dir"
add_note "typed in the window"
quick_add "$dir" "handed over" || fail "--add into the window ended with $?"
[[ $(count "$dir" "handed over") == 0 ]] || fail "the note went into the file, not the window"
click 200 18
xdotool type --delay 20 "handed over"
click 253 52 # Search
sleep 0.5
! xdotool search --all --onlyvisible --pid "$pid" --name '^Information$' >/dev/null 2>&1 ||
    fail "the window's search did not find the handed-over note: $(xdotool search --onlyvisible --pid "$pid" --name "." getwindowname %@ 2>&1)"
xdotool key Escape
ended_with 0
[[ $(count "$dir" "handed over") == 1 ]] || fail "the handed-over note is not in the journal once"
(($(line_of "$dir" "handed over") < $(line_of "$dir" "typed in the window"))) ||
    fail "the handed-over note is not above the window's note"

# Two windows on one journal: one of them takes it, never both.
dir="$work/two"
mkdir -p "$dir"
printf 'old\r\n' > "$dir/JotterBloom.txt"
start "$dir"
pids=("$pid")
start "$dir"
pids+=("$pid")
quick_add "$dir" "for one of two" || fail "--add with two windows ended with $?"
kill -TERM "${pids[@]}"
for p in "${pids[@]}"; do
    pid=$p
    ended_with 0
done
pids=()
[[ $(count "$dir" "for one of two") == 1 ]] || fail "two windows: the note is there $(count "$dir" "for one of two") times"

# A window that is killed while the note is handed over: stopped first, so
# the note waits in its socket, then killed. The note is in the file once.
dir="$work/killed"
mkdir -p "$dir"
printf 'old\r\n' > "$dir/JotterBloom.txt"
start "$dir"
add_note "before the kill"
kill -STOP "$pid"
quick_add "$dir" "while killed" &
adder=$!
sleep 1
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
pid=
wait "$adder" || fail "--add to a killed window ended with $?"
[[ $(count "$dir" "while killed") == 1 ]] || fail "a killed window: the note is not in the file once"
launch "$dir"
answer_restore_question "$pid"
wid=$(main_window "$pid") || fail "no window after the restore"
raise_window
click 200 18
xdotool key Escape
ended_with 0
[[ $(count "$dir" "while killed") == 1 && $(count "$dir" "before the kill") == 1 ]] ||
    fail "after the restore: $(count "$dir" "while killed") and $(count "$dir" "before the kill")"

# Fifty quick adds in a row into an open window: all of them, in order.
dir="$work/fifty"
mkdir -p "$dir"
printf 'old\r\n' > "$dir/JotterBloom.txt"
start "$dir"
for i in $(seq 50); do
    quick_add "$dir" "quick note $i." || fail "quick add $i ended with $?"
done
kill -TERM "$pid"
ended_with 0
for i in $(seq 50); do
    [[ $(count "$dir" "quick note $i\.") == 1 ]] || fail "quick note $i is not there once"
done
for i in $(seq 49); do
    (($(line_of "$dir" "quick note $((i + 1))\.") < $(line_of "$dir" "quick note $i\."))) ||
        fail "quick notes $i and $((i + 1)) are out of order"
done

# More connections held open on the window's socket than it has file
# descriptors: a note still lands at once (in the window or, with every
# place taken, in the file), and SIGTERM still closes the window, which
# needs files to save the note typed in it.
dir="$work/held"
mkdir -p "$dir"
printf 'old\r\n' > "$dir/JotterBloom.txt"
limit=$(ulimit -Sn)
ulimit -Sn 128
start "$dir"
ulimit -Sn "$limit"
add_note "typed before the connections"
peer hold "$(socket_of "$dir" "$XDG_RUNTIME_DIR")" 200
(cd "$dir" && env -u DISPLAY XDG_STATE_HOME="$work/state" \
    timeout 10 "$work/program/jotterbloom" --add "past held connections") ||
    fail "--add past held connections ended with $? (124: it took more than 10 s)"
kill -TERM "$pid"
for _ in $(seq 100); do
    alive "$pid" || break
    sleep 0.2
done
alive "$pid" && fail "connections held open keep the window from closing on SIGTERM"
ended_with 0
kill "$peer_pid"
wait "$peer_pid" 2>/dev/null || true
[[ $(count "$dir" "past held connections") == 1 && $(count "$dir" "typed before the connections") == 1 ]] ||
    fail "past held connections: $(count "$dir" "past held connections") and $(count "$dir" "typed before the connections")"

# A runtime folder others may write to (a shared 1777 one), where another
# user's server answers in the window's place: it gets nothing; the note goes
# into the file, and --add says why in one line.
if ((EUID == 0)); then
    dir="$work/shared-runtime"
    mkdir -p "$dir"
    chmod 711 "$work"
    mkdir -m 1777 "$work/shared"
    as_peer=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    peer answer "$(socket_of "$dir" "$work/shared")"
    as_peer=()
    (cd "$dir" && XDG_RUNTIME_DIR="$work/shared" XDG_STATE_HOME="$work/state" \
        "$work/program/jotterbloom" --add "PIN 4711" 2>"$work/err") ||
        fail "--add beside another user's server ended with $?"
    [[ $(count "$dir" "PIN 4711") == 1 ]] || fail "the note did not go into the journal file"
    [[ ! -s "$(socket_of "$dir" "$work/shared").got" ]] || fail "another user's server got the note"
    kill "$peer_pid"
    wait "$peer_pid" 2>/dev/null || true
    [[ $(wc -l <"$work/err") == 1 ]] && grep -q "open to other users" "$work/err" ||
        fail "--add did not say in one line why no window was asked: $(cat "$work/err")"
else
    echo "another user's server: skipped (needs root)"
fi
no_log_left
echo "1 passed, 0 failed"
