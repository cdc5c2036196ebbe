#!/usr/bin/env bash
# End-to-end: the real program under a real X server, ended by signals and
# sharing its journal. SIGTERM, SIGHUP and SIGINT after Add save the journal
# and end with status 0; SIGKILL after Add or after typing loses nothing: the
# next start offers the changes back and the default answer restores them;
# two copies each adding a note keep both.
# Usage: run_signals.sh path/to/jotterbloom   (needs DISPLAY; exits 77 to skip without one)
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
fail() {
    echo "FAIL: $*"
    exit 1
}

# A folder of its own, so the settings file goes beside the program, never
# into the user's configuration folder.
mkdir -p "$work/program"
cp "$program" "$work/program/jotterbloom"

start() { # journal folder [Qt options...]: starts the program there and waits for its window
    local folder=$1
    shift
    (cd "$folder" && XDG_STATE_HOME="$work/state" exec "$work/program/jotterbloom" "$@") &
    pid=$!
    wid=$(timeout 20 xdotool search --all --sync --onlyvisible --pid "$pid" --name '^JotterBloom$' |
        head -n 1) || fail "the window did not appear"
    raise_window
}
raise_window() { # copies share a place on screen: the one in use goes on top
    xdotool windowraise "$wid" 2>/dev/null || true
    xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid" || true
}
click() { # x y: a left click at a point of the window's client area
    xdotool mousemove --window "$wid" "$1" "$2" click 1
    sleep 0.3
}
add_note() { # text: types it into the input line and presses Enter
    click 200 18
    xdotool type --delay 20 "$1"
    xdotool key Return
    sleep 0.3
}
ended_with() { # status: waits for the program's end and checks its status
    local status=0
    wait "$pid" || status=$?
    pid=
    [[ $status == "$1" ]] || fail "the program ended with status $status, not $1"
}
no_log_left() {
    [[ -z $(find "$work/state" -type f 2>/dev/null) ]] || fail "a recovery log was left: $(ls -R "$work/state")"
}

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
        click 46 56 # Edit
        click 300 100
        xdotool type --delay 20 'killed while typing'
        text="killed while typing"
        sleep 0.3
    fi
    kill -9 "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
    (cd "$dir" && XDG_STATE_HOME="$work/state" exec "$work/program/jotterbloom") &
    pid=$!
    box=$(timeout 20 xdotool search --all --sync --onlyvisible --pid "$pid" --name '^jotterbloom$' |
        head -n 1) || fail "no question after SIGKILL ($what)"
    # The question comes before the window shows; Enter takes its default answer.
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    xdotool key Return
    wid=$(timeout 20 xdotool search --all --sync --onlyvisible --pid "$pid" --name '^JotterBloom$' |
        head -n 1) || fail "no window after restoring"
    xdotool windowactivate --sync "$wid" 2>/dev/null || true
    click 200 18
    xdotool key Escape
    ended_with 0
    grep -q "$text" "$dir/JotterBloom.txt" || fail "SIGKILL ($what) lost the text"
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
echo "1 passed, 0 failed"
