#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the unit and
# window tests offscreen, the end-to-end test in an Xvfb server started here,
# then the unit and window tests again under AddressSanitizer and UBSan.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build="$src/build-tests"
"$src/tools/install-deps.sh" --tests
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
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
cmake -S "$src" -B "$asan" -DCMAKE_BUILD_TYPE=Debug -DJOTTERBLOOM_SANITIZE=ON >/dev/null
cmake --build "$asan" -j"$(nproc)"
cd "$asan"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 -E "e2e|install_package" "$@"
