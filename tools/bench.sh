#!/usr/bin/env bash
# Builds the benchmark in release mode and runs it offscreen (QT_QPA_PLATFORM=xcb
# with a DISPLAY: on X11, with its primary selection).
#   tools/bench.sh [SIZE_MB ...] [--runs N] [--kinds crlf,lf,longline,mixed]
# Without arguments: 1, 10 and 100 MB journals, then 1 GB journals of ASCII
# and of mixed text (one word in five not ASCII), three runs each.
#   tools/bench.sh restore [--runs N]           (restoring typed text after a crash)
#   tools/bench.sh merge [SIZE_MB] [--runs N]   (merging a journal changed elsewhere)
#   tools/bench.sh sync [SIZE_MB]               (watching, and merging while the window runs)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
"$src/tools/install-deps.sh"
cmake -S "$src" -B "$src/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
if [[ "${1:-}" == restore ]]; then
    shift
    cmake --build "$src/build-bench" -j"$(nproc)" --target jotterbloom_restorebench
    exec env QT_QPA_PLATFORM=offscreen "$src/build-bench/bench/jotterbloom_restorebench" "$@"
fi
if [[ "${1:-}" == merge ]]; then
    shift
    cmake --build "$src/build-bench" -j"$(nproc)" --target jotterbloom_mergebench
    exec "$src/build-bench/bench/jotterbloom_mergebench" "$@"
fi
if [[ "${1:-}" == sync ]]; then
    shift
    cmake --build "$src/build-bench" -j"$(nproc)" --target jotterbloom_syncbench
    exec env QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$src/build-bench/bench/jotterbloom_syncbench" "$@"
fi
cmake --build "$src/build-bench" -j"$(nproc)" --target jotterbloom_bench
bench() { QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$src/build-bench/bench/jotterbloom_bench" "$@"; }
if (($# > 0)); then
    bench "$@"
else
    bench 1 10 100
    bench 1024 --kinds crlf,mixed --runs 3
fi
