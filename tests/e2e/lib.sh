# Helpers for the end-to-end scripts that drive the real program: sourced, not run.
# A script begins with
#     source "$(dirname "$0")/lib.sh"
#     need display xdotool ...   # skips without a display or a tool
#     scratch "$1"               # $work, the program in $work/program
# and starts the program with `start` or `launch`, which set $pid (and $wid).
# The program keeps its state in $work/state, or in $state_home when that is set (another account).

fail() {
    echo "FAIL: $*"
    exit 1
}

# Skips the test (exit 77) with a reason; in CI, where the test command
# installs everything, a missing piece fails it instead.
skip() {
    echo "$*: skipped"
    [[ -n "${CI:-}" ]] && exit 1
    exit 77
}
need() { # [display] command...: skips without an X display (if asked) or one of the commands
    local missing=() what
    for what in "$@"; do
        if [[ $what == display ]]; then
            [[ -n "${DISPLAY:-}" ]] || missing+=("X display")
        elif ! command -v "$what" >/dev/null; then
            missing+=("$what")
        fi
    done
    ((${#missing[@]} == 0)) || skip "no ${missing[*]}"
}

# The scratch folder $work, removed at exit together with every copy of the
# program still running ($pid, $pids) and whatever the script's own
# `cleanup_also` function undoes first. The program is copied into
# $work/program, a folder of its own, so its settings file goes there and
# never into the user's configuration folder.
pid=
pids=()
made_work=
scratch() { # program
    work=$(mktemp -d)
    made_work=1
    trap cleanup EXIT
    mkdir -p "$work/program"
    cp "$1" "$work/program/jotterbloom"
}
cleanup() {
    set +e
    declare -F cleanup_also >/dev/null && cleanup_also
    kill -9 "${pids[@]}" $pid 2>/dev/null
    [[ -n $made_work ]] && rm -rf "$work"
}

wait_for() { # seconds command...: polls until the command succeeds
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}

# The program's windows by size: its main window is 521 x 381 (at any
# scale the boxes differ). xdotool matches names without regard to case, so
# "JotterBloom" also finds the boxes, captioned "jotterbloom". One xdotool
# call per look, and a pause between looks: a busy X server must not be
# flooded with connections.
window_sizes() { # pid: "id WIDTHxHEIGHT" for each visible window of the program
    xdotool search --all --onlyvisible --pid "$1" --name '^JotterBloom$' getwindowgeometry %@ 2>/dev/null |
        awk '/^Window /{id=$2} /Geometry:/{print id, $2}' || true
}
main_window() { # pid: waits for its main window and prints its id
    local found
    for _ in $(seq 100); do
        found=$(window_sizes "$1" | awk '$2 == "521x381" {print $1; exit}')
        [[ -n $found ]] && { echo "$found"; return 0; }
        sleep 0.2
    done
    return 1
}
question_box() { # pid [tries]: waits for a box of the program (not its main window) and prints its id
    local found
    for _ in $(seq "${2:-100}"); do
        found=$(window_sizes "$1" | awk '$2 != "521x381" {print $1; exit}')
        [[ -n $found ]] && { echo "$found"; return 0; }
        sleep 0.2
    done
    return 1
}
information_box() { # pid: waits for the program's box that tells something (captioned "Information")
    local found
    for _ in $(seq 100); do
        found=$(xdotool search --all --onlyvisible --pid "$1" --name '^Information$' 2>/dev/null | head -1 || true)
        [[ -n $found ]] && { echo "$found"; return 0; }
        sleep 0.2
    done
    return 1
}

alive() { # pid: whether it runs (a process that ended but is not yet waited for does not)
    local state
    state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) || return 1
    [[ $state != Z ]]
}
# Starts the program in a folder and sets $pid, without waiting for its main
# window (a question may come first). An X server under load now and then
# turns a new client away ("could not connect to display"): the program ends
# at once without having done anything, and is started again, up to three times.
launch() { # folder [Qt options...]
    local folder=$1 err="$work/launch.err"
    shift
    for _ in 1 2 3; do
        (cd "$folder" && XDG_STATE_HOME="${state_home:-$work/state}" exec "$work/program/jotterbloom" "$@") \
            2> >(tee "$err" >&2) &
        pid=$!
        for _ in $(seq 50); do # until one of its windows shows
            alive "$pid" || break
            [[ -n $(xdotool search --onlyvisible --pid "$pid" --name . 2>/dev/null | head -1) ]] && return 0
            sleep 0.1
        done
        if alive "$pid" || ! grep -q "could not connect to display" "$err" 2>/dev/null; then
            return 0
        fi
        wait "$pid" 2>/dev/null || true
        echo "the X server turned the program away: started again" >&2
    done
    fail "the X server turned the program away three times"
}

start() { # journal folder [Qt options...]: starts the program there and waits for its window
    launch "$@"
    wid=$(main_window "$pid") || fail "the window did not appear"
    raise_window
}
raise_window() { # copies share a place on screen: the one in use goes on top
    xdotool windowraise "$wid" 2>/dev/null || true
    xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid" || true
}
click() { # x y [button]: a click (the left button unless told) at a point of the window's client area
    xdotool mousemove --window "$wid" "$1" "$2" click "${3:-1}"
    sleep 0.3
}
add_note() { # text: types it into the input line and presses Enter
    click 200 18
    xdotool type --delay 20 "$1"
    xdotool key Return
    sleep 0.3
}
note_logged() { # text: whether a copy of the program has it, as its recovery log shows
    # (an entry is in the log before Add returns)
    grep -rqF -- "$1" "${state_home:-$work/state}" 2>/dev/null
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
    box=$(question_box "$1") || fail "no question about the left changes"
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    xdotool key Return
    for _ in $(seq 50); do # until the box is gone
        xdotool getwindowname "$box" >/dev/null 2>&1 || break
        sleep 0.2
    done
}
