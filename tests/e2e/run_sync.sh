#!/usr/bin/env bash
# End-to-end: the journal kept on two machines by a real file-sync engine.
# Two Syncthing instances (Debian's syncthing), each with a home and config
# of its own made here, talk to each other on 127.0.0.1 only and share one
# folder each ("machine" A and B); each machine's windows keep their state
# in a home of their own. The check that always runs: a file written on A
# arrives on B.
#
# Then the journal's scenarios: all of them by default (or SYNC_SCENARIOS=1),
# some with SYNC_SCENARIOS=b,d, none with SYNC_SCENARIOS=0:
#   a  a note added on A shows in B's open window soon after the sync
#   b  both add a note and end at once (one SIGTERM, as a logout): once the
#      engines settle and a window has started and ended on A, both journals
#      hold both notes and no conflict copy is left in the synced folder
#   c  jotterbloom --add on A while B's window is open: it shows there
#   d  two accounts (two state homes) on one shared journal, both ended by
#      one SIGTERM, RUNS times (20 by default): every note kept once
# Usage: run_sync.sh path/to/jotterbloom   (needs DISPLAY, xdotool, xclip and
# syncthing; exits 77 to skip without them)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
runs=${RUNS:-20}
need display xdotool xclip syncthing python3
scratch "$1"

# The engines by their PIDs: asked to end, then made to.
engines=()
cleanup_also() {
    local e
    for e in "${engines[@]}"; do kill -TERM "$e" 2>/dev/null; done
    for e in "${engines[@]}"; do
        for _ in $(seq 50); do kill -0 "$e" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$e" 2>/dev/null
    done
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# ---- the two engines -------------------------------------------------------

declare -A home gui_port listen_port device folder api_key
for m in A B; do
    home[$m]="$work/engine-$m"
    folder[$m]="$work/machine-$m"
    mkdir -p "${folder[$m]}/.stfolder"
    syncthing generate --home="${home[$m]}" --no-default-folder --skip-port-probing >/dev/null 2>&1 ||
        fail "syncthing could not make its config for $m"
    device[$m]=$(syncthing serve --home="${home[$m]}" --device-id) || fail "no device ID for $m"
    gui_port[$m]=$(free_port)
    listen_port[$m]=$(free_port)
done
for m in A B; do
    peer=A
    [[ $m == A ]] && peer=B
    api_key[$m]=$(python3 "$here/sync_config.py" "${home[$m]}" "${gui_port[$m]}" \
        "${listen_port[$m]}" "${device[$peer]}" "${listen_port[$peer]}") ||
        fail "could not write the config of $m"
done
# B first, and A once B's API answers: two engines that dial each other at
# the same instant wait 20 s for the crossed connections to sort themselves out.
api_answers() { # machine
    python3 - "${gui_port[$1]}" "${api_key[$1]}" <<'PY'
import sys, urllib.request
request = urllib.request.Request(f"http://127.0.0.1:{sys.argv[1]}/rest/system/ping",
                                 headers={"X-API-Key": sys.argv[2]})
try:
    sys.exit(0 if b"pong" in urllib.request.urlopen(request, timeout=2).read() else 1)
except Exception:
    sys.exit(1)
PY
}
for m in B A; do
    STNOUPGRADE=1 STNODEFAULTFOLDER=1 syncthing serve --home="${home[$m]}" --no-browser \
        --no-restart --no-upgrade --logfile="$work/engine-$m.log" >/dev/null 2>&1 &
    engines+=($!)
    wait_for 30 api_answers "$m" || fail "the engine of $m did not start"
done
for m in A B; do
    peer=A
    [[ $m == A ]] && peer=B
    python3 "$here/sync_folder.py" "${gui_port[$m]}" "${api_key[$m]}" "${folder[$m]}" \
        "${device[$m]}" "${device[$peer]}" || fail "could not share the folder on $m"
done

engine_log() {
    echo "--- the engines' logs:"
    tail -n 30 "$work/engine-A.log" "$work/engine-B.log" 2>/dev/null || true
}

# The harness: a file written on A arrives on B.
printf 'written on A\n' > "${folder[A]}/probe.txt"
wait_for 90 bash -c "[[ \"\$(cat '${folder[B]}/probe.txt' 2>/dev/null)\" == 'written on A' ]]" ||
    { engine_log; fail "a file written on A did not arrive on B"; }
echo "PASS: the two engines sync a file from A to B"

chosen=${SYNC_SCENARIOS:-a,b,c,d}
[[ $chosen == 1 ]] && chosen=a,b,c,d
[[ $chosen != 0 ]] || exit 0

# ---- the journal on two machines ----------------------------------------------

on() { # machine: the windows that follow run on it (their own state)
    state_home="$work/state-$1"
}
# Whether the window $wid shows a text: everything in the journal copied.
window_shows() { # text
    raise_window
    click 300 250
    xdotool key ctrl+a ctrl+c
    sleep 0.2
    xclip -o -selection clipboard 2>/dev/null | grep -qF -- "$1"
}
# Both engines idle with nothing left to pull, and both machines' journals
# alike, for 3 s. (An engine keeps a part-pulled file for a day to resume it:
# one left behind is no sign of work in flight.)
engine_idle() { # machine
    python3 - "${gui_port[$1]}" "${api_key[$1]}" <<'PY'
import json, sys, urllib.request
request = urllib.request.Request(
    f"http://127.0.0.1:{sys.argv[1]}/rest/db/status?folder=journal",
    headers={"X-API-Key": sys.argv[2]})
try:
    status = json.load(urllib.request.urlopen(request, timeout=2))
except Exception:
    sys.exit(1)
sys.exit(0 if status.get("state") == "idle" and status.get("needTotalItems") == 0 else 1)
PY
}
settled() { # scenario folder
    local a="${folder[A]}/$1/JotterBloom.txt" b="${folder[B]}/$1/JotterBloom.txt"
    for _ in $(seq 6); do
        engine_idle A && engine_idle B && cmp -s "$a" "$b" || return 1
        sleep 0.5
    done
}
describe() { # scenario folder: what each machine holds
    local m
    for m in A B; do
        echo "--- $m: $(ls -A "${folder[$m]}/$1" | tr '\n' ' ')"
        tr -d '\r' < "${folder[$m]}/$1/JotterBloom.txt" | grep -v '^$' || true
    done
}
conflict_copies() { # scenario folder
    find "${folder[A]}/$1" "${folder[B]}/$1" -name '*sync-conflict*' 2>/dev/null
}
# A journal in a folder of its own on both machines.
journal_on_both() { # scenario folder
    mkdir -p "${folder[A]}/$1"
    printf 'v 2026-01-01 v\r\n\r\n\r\n\r\nan old note\r\n' > "${folder[A]}/$1/JotterBloom.txt"
    wait_for 60 cmp -s "${folder[A]}/$1/JotterBloom.txt" "${folder[B]}/$1/JotterBloom.txt" ||
        fail "$1: the journal did not reach B"
}

failures=()
scenario() { # name function: runs one scenario in a subshell, so one failure does not end the rest
    local status
    set +e
    (
        trap 'kill -9 "${pids[@]}" $pid 2>/dev/null || true' EXIT
        set -e
        "$2"
    )
    status=$?
    set -e
    if ((status == 0)); then
        echo "PASS: $1"
    else
        echo "FAIL: $1"
        failures+=("$1")
    fi
}

scenario_a() {
    journal_on_both a
    on B; start "${folder[B]}/a"; local b_pid=$pid b_wid=$wid
    pids=("$b_pid")
    on A; start "${folder[A]}/a"
    add_note "a note from A"
    kill -TERM "$pid"; ended_with 0
    wait_for 60 grep -q "a note from A" "${folder[B]}/a/JotterBloom.txt" ||
        fail "a: A's note was not synced to B"
    pid=$b_pid wid=$b_wid
    window_shows "an old note" || fail "a: the window's text cannot be read"
    wait_for 10 window_shows "a note from A" || fail "a: A's note does not show in B's open window"
    kill -TERM "$pid"; ended_with 0
}

scenario_b() {
    journal_on_both b
    on A; start "${folder[A]}/b"; local a_pid=$pid
    add_note "A's note"
    on B; start "${folder[B]}/b"; local b_pid=$pid
    add_note "B's note"
    pids=("$a_pid" "$b_pid")
    kill -TERM "$a_pid" "$b_pid"
    pid=$a_pid; ended_with 0
    pid=$b_pid; ended_with 0
    pids=()
    wait_for 90 settled b || { describe b; fail "b: the engines did not settle"; }
    # The engine kept one version and put the other in a conflict copy: the
    # next start on either machine folds it in and takes it out of the folder.
    on A; start "${folder[A]}/b"; pids=("$pid")
    kill -TERM "$pid"; ended_with 0
    pids=()
    wait_for 90 settled b || { describe b; fail "b: the engines did not settle after the start"; }
    for m in A B; do
        for note in "A's note" "B's note"; do
            [[ $(grep -c -- "$note" "${folder[$m]}/b/JotterBloom.txt") == 1 ]] ||
                { describe b; fail "b: $m's journal does not hold \"$note\" once"; }
        done
    done
    [[ -z $(conflict_copies b) ]] || fail "b: conflict copies left: $(conflict_copies b)"
}

scenario_c() {
    journal_on_both c
    on B; start "${folder[B]}/c"
    pids=("$pid")
    window_shows "an old note" || fail "c: the window's text cannot be read"
    (cd "${folder[A]}/c" && XDG_STATE_HOME="$work/state-A" "$work/program/jotterbloom" \
        --add "added on A") || fail "c: --add failed on A"
    wait_for 60 grep -q "added on A" "${folder[B]}/c/JotterBloom.txt" ||
        fail "c: the note added on A was not synced to B"
    wait_for 10 window_shows "added on A" || fail "c: the note added on A does not show in B's window"
    kill -TERM "$pid"; ended_with 0
    pids=()
    wait_for 60 settled c || fail "c: the engines did not settle"
    grep -q "added on A" "${folder[A]}/c/JotterBloom.txt" || fail "c: the note was lost on A"
}

scenario_d() {
    local shared="$work/shared" lost=0
    for run in $(seq "$runs"); do
        rm -rf "$shared"; mkdir -p "$shared"
        printf 'v 2026-01-01 v\r\n\r\n\r\n\r\nan old note\r\n' > "$shared/JotterBloom.txt"
        pids=()
        for account in 1 2; do
            state_home="$work/account-$account"
            start "$shared"
            pids+=("$pid")
            add_note "account $account, run $run"
        done
        kill -TERM "${pids[@]}"
        for p in "${pids[@]}"; do pid=$p; ended_with 0; done
        pids=()
        for account in 1 2; do
            [[ $(grep -c "account $account, run $run" "$shared/JotterBloom.txt") == 1 ]] ||
                { echo "run $run: account $account's note is not there once"; lost=$((lost + 1)); }
        done
    done
    ((lost == 0)) || fail "d: $lost of $((2 * runs)) notes lost"
}

chose() { [[ ",$chosen," == *",$1,"* ]]; }
chose a && scenario "a: a note from A shows in B's open window" scenario_a
chose b && scenario "b: both add and end at once: both notes on both, no conflict copy" scenario_b
chose c && scenario "c: --add on A shows in B's open window" scenario_c
chose d && scenario "d: two accounts ended by one SIGTERM keep every note ($runs runs)" scenario_d
((${#failures[@]} == 0)) || { engine_log; fail "${#failures[@]} scenarios failed"; }
