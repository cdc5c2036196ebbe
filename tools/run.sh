#!/usr/bin/env bash
# Installs what is missing, builds JotterBloom and starts it in the current directory.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
"$src/tools/install-deps.sh"
cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$src/build" -j"$(nproc)" --target jotterbloom
exec "$src/build/jotterbloom"
