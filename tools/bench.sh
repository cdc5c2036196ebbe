#!/usr/bin/env bash
# Builds the benchmark in release mode and runs it offscreen (QT_QPA_PLATFORM=xcb
# with a DISPLAY: on X11, with its primary selection).
#   tools/bench.sh [SIZE_MB ...] [--runs N] [--kinds crlf,lf,longline]  (default: 1 10 100)
#   tools/bench.sh restore [--runs N]           (restoring typed text after a crash)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
"$src/tools/install-deps.sh"
cmake -S "$src" -B "$src/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
if [[ "${1:-}" == restore ]]; then
    shift
    cmake --build "$src/build-bench" -j"$(nproc)" --target jotterbloom_restorebench
    exec env QT_QPA_PLATFORM=offscreen "$src/build-bench/bench/jotterbloom_restorebench" "$@"
fi
cmake --build "$src/build-bench" -j"$(nproc)" --target jotterbloom_bench
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$src/build-bench/bench/jotterbloom_bench" "$@"
