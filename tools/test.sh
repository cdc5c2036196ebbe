#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the unit and
# window tests offscreen, the end-to-end test in an Xvfb server started here,
# then the unit and window tests again under AddressSanitizer and UBSan.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build="$src/build-tests"
"$src/tools/install-deps.sh" --tests
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJOTTERBLOOM_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"

# A private X server for the end-to-end test, on the first free display.
display=99
while [[ -e "/tmp/.X11-unix/X$display" || -e "/tmp/.X$display-lock" ]]; do
    display=$((display + 1))
done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    [[ -e "/tmp/.X11-unix/X$display" ]] && break
    sleep 0.1
done

export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
cd "$build"
DISPLAY=":$display" ctest --output-on-failure -j2 "$@"
kill $xvfb 2>/dev/null || true

# The same tests once more, built with AddressSanitizer and UBSan.
# (Leak checking is off: Qt's and fontconfig's caches live until exit.)
asan="$src/build-asan"
cmake -S "$src" -B "$asan" -DCMAKE_BUILD_TYPE=Debug -DJOTTERBLOOM_SANITIZE=ON \
    -DJOTTERBLOOM_WERROR=ON >/dev/null
cmake --build "$asan" -j"$(nproc)"
cd "$asan"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 -E "e2e|install_package" "$@"

# The fuzzers, built with clang: each replays its corpus of seeds and past
# findings, then runs for a short fixed time.
fuzz="$src/build-fuzz"
CC=clang CXX=clang++ cmake -S "$src" -B "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DJOTTERBLOOM_FUZZ=ON -DBUILD_TESTING=OFF -DJOTTERBLOOM_WERROR=ON >/dev/null
cmake --build "$fuzz" -j"$(nproc)" --target fuzz_textcodec fuzz_inifile fuzz_linkrule \
    fuzz_recoverylog fuzz_document fuzz_search fuzz_handover fuzz_wordsplitter
for target in textcodec inifile linkrule recoverylog document search handover wordsplitter; do
    work=$(mktemp -d)
    "$fuzz/fuzz/fuzz_$target" -runs=0 "$src/tests/fuzz-corpus/$target" >/dev/null 2>&1 ||
        { echo "fuzz_$target: a corpus input fails"; exit 1; }
    (cd "$work" && "$fuzz/fuzz/fuzz_$target" -max_total_time="${FUZZ_SECONDS:-30}" -seed=1 \
        "$work" "$src/tests/fuzz-corpus/$target" >"$work/log" 2>&1) ||
        { tail -n 30 "$work/log"; echo "fuzz_$target found a fault; the input is in $work"; exit 1; }
    echo "fuzz_$target: $(grep -o 'Done [0-9]* runs' "$work/log") without a finding"
    rm -rf "$work"
done
