# Helpers for the end-to-end scripts that drive the real program: sourced, not run.
# Expects $work (a scratch folder with the program in $work/program, a folder of its own) and sets $pid and $wid.

fail() {
    echo "FAIL: $*"
    exit 1
}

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
    [[ -z $(find "$work/state" -type f ! -name '*.lock' 2>/dev/null) ]] ||
        fail "a recovery log was left: $(ls -R "$work/state")"
}
answer_restore_question() { # pid: Enter on the start-up question (its default: restore)
    local box
    box=$(timeout 20 xdotool search --all --sync --onlyvisible --pid "$1" --name '^jotterbloom$' |
        head -n 1) || fail "no question about the left changes"
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    xdotool key Return
}
