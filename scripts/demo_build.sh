#!/usr/bin/env bash
# Configures and builds the demo configuration in BUILD_DIR: the local development site, its
# demo keys and certificates (made once into BUILD_DIR/demo-keys), the demo game client and
# Java runtime, and the launcher configured with the demo settings. Extra arguments go to the
# first configure step (e.g. -DCMAKE_BUILD_TYPE=Debug). A tree that is already built and
# configured with its keys costs one no-op build.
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

devsite=$build/tools/devsite/omra-devsite

# Whether the build's settings hold the demo keys that `omra-devsite keys` prints.
settings=()
keys_in_cache() {
  mapfile -t settings < <("$devsite" keys)
  [ ${#settings[@]} -gt 0 ] || return 1
  local setting name value
  for setting in "${settings[@]}"; do
    name=${setting#-D}
    name=${name%%=*}
    value=${setting#*=}
    grep -qxF "$name:STRING=$value" "$build/CMakeCache.txt" ||
      grep -qxF "$name:FILEPATH=$value" "$build/CMakeCache.txt" || return 1
  done
}

# A tree configured before with its keys needs one build, which is a no-op when nothing
# changed.
if [ -f "$build/CMakeCache.txt" ] && [ $# -eq 0 ] && [ -x "$devsite" ] && keys_in_cache; then
  cmake --build "$build" -j "$jobs"
  test -x "$build/omra-launcher"
  exit 0
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOMRA_BUILD_TESTS=OFF "$@" >/dev/null
cmake --build "$build" -j "$jobs" --target omra-devsite
# The demo keys go into the build's settings only here; a build configured any other way
# never sees them.
if ! keys_in_cache; then
  [ ${#settings[@]} -gt 0 ] || { echo "demo_build: no demo keys" >&2; exit 1; }
  cmake -B "$build" "${settings[@]}" >/dev/null
fi
cmake --build "$build" -j "$jobs"
test -x "$build/omra-launcher"
