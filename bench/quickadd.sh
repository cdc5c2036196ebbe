#!/usr/bin/env bash
# Measures `jotterbloom --add`: with no window on a 100 MB journal, beside a
# floor of reading the file and writing it anew with fsync (what a save must
# do); and into a window open on the journal (offscreen), start to status 0.
#   bench/quickadd.sh path/to/jotterbloom [runs]
set -euo pipefail
program=$(realpath "$1")
runs=${2:-5}
work=$(mktemp -d)
trap 'kill $window 2>/dev/null || true; rm -rf "$work"' EXIT
window=
export XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
cd "$work"
for i in $(seq 2500000); do printf 'an older note, line %s of the journal\r\n' "$i"; done > JotterBloom.txt
ms() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for _ in $(seq "$runs"); do
    sync
    t=$(ms); cat JotterBloom.txt > copy.txt; sync copy.txt; f=$(($(ms) - t))
    rm copy.txt
    sync
    t=$(ms); env -u DISPLAY "$program" --add "benchmark note"; q=$(($(ms) - t))
    echo "$((f / 1000000)) $((q / 1000000))"
done > no-window.txt
size=$(($(stat -c %s JotterBloom.txt) / 1048576))
printf '%-40s %10s  %-22s %10s\n' "quick add" "median ms" "floor" "floor ms"
printf '%-40s %10s  %-22s %10s\n' "no window, $size MB journal" "$(cut -d' ' -f2 no-window.txt | median)" \
    "read + write + fsync" "$(cut -d' ' -f1 no-window.txt | median)"

QT_QPA_PLATFORM=offscreen "$program" &
window=$!
for _ in $(seq 100); do
    ls "$XDG_RUNTIME_DIR"/*.socket >/dev/null 2>&1 && break
    sleep 0.1
done
for _ in $(seq "$runs"); do
    t=$(ms); "$program" --add "into the window"; echo $((($(ms) - t) / 1000000))
done > window.txt
t=$(ms); for _ in $(seq "$runs"); do "$program" --version >/dev/null; done
start=$((($(ms) - t) / 1000000 / runs))
printf '%-40s %10s  %-22s %10s\n' "into an open window" "$(median < window.txt)" "start of --version" "$start"
