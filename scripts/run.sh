#!/usr/bin/env bash
# Sets up a fresh machine, builds the launcher with the local demo settings and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target omra-launcher
exec ./build/omra-launcher "$@"
