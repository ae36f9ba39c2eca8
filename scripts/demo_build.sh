#!/usr/bin/env bash
# Configures and builds the demo configuration in BUILD_DIR: the local development site, its
# demo keys and certificates (made once into BUILD_DIR/demo-keys), the demo game client and
# Java runtime, and the launcher configured with the demo settings. Extra arguments go to the
# first configure step (e.g. -DCMAKE_BUILD_TYPE=Debug). A tree that is already built costs
# two no-op builds.
#
#   bash scripts/demo_build.sh BUILD_DIR [extra cmake -D args]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ]; then
  echo "usage: bash scripts/demo_build.sh BUILD_DIR [extra cmake -D args]" >&2
  exit 2
fi
build=$1
shift
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=${OMRA_BUILD_JOBS:-$(nproc)}

if [ ! -f "$build/CMakeCache.txt" ] || [ $# -gt 0 ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOMRA_BUILD_TESTS=OFF "$@" >/dev/null
fi
cmake --build "$build" -j "$jobs" --target omra-devsite

# The demo keys go into the build's settings only here; a build configured any other way
# never sees them.
mapfile -t settings < <("$build/tools/devsite/omra-devsite" keys)
stale=0
for setting in "${settings[@]}"; do
  name=${setting#-D}
  name=${name%%=*}
  value=${setting#*=}
  if ! grep -qxF "$name:STRING=$value" "$build/CMakeCache.txt" &&
    ! grep -qxF "$name:FILEPATH=$value" "$build/CMakeCache.txt"; then
    stale=1
  fi
done
if [ "$stale" -eq 1 ]; then
  cmake -B "$build" "${settings[@]}" >/dev/null
fi
cmake --build "$build" -j "$jobs"
test -x "$build/omra-launcher"
