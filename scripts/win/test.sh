#!/usr/bin/env bash
# The Windows build: cross-builds with mingw-w64 into build-win/ (the libraries once, into
# OMRA_WIN_DEPS) and runs its test programs under Wine in a fresh Wine prefix inside the build
# folder. No display is needed. --build-only stops once the programs are built.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
jobs=${OMRA_WIN_JOBS:-$(nproc)}
build=build-win
# The cross-built libraries: the folder deps.sh fills, in the user's cache unless OMRA_WIN_DEPS
# names one.
OMRA_WIN_DEPS=${OMRA_WIN_DEPS:-$(bash scripts/win/deps.sh --prefix)}
export OMRA_WIN_DEPS

bash scripts/win/setup.sh
OMRA_WIN_JOBS=$jobs bash scripts/win/deps.sh

# Optimised as a release is, without the debug information nobody reads under Wine: it is
# most of what the cross linker writes.
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DOMRA_WIN_DEPS="$OMRA_WIN_DEPS" \
  -DOMRA_WERROR=ON -DOMRA_MODULE_UNITY=ON -DOMRA_TEST_UNITY=ON >/dev/null
# Every module but the GTK window host, and the test programs.
cmake --build "$build" -j "$jobs" --target omra_app omra_windows_tests invoke
if [[ ${1:-} == --build-only ]]; then
  exit 0
fi

# A prefix of its own each run, so nothing a test left in the last one counts. Mono and Gecko
# are not wanted: the tests are console programs.
export WINEPREFIX=$root/$build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w
# The prefix's own services (explorer, services, plugplay, ...) start with the first program
# of a wineserver and keep its output open until that server ends: started by a test, they
# would hold that test's output, and CTest would count it as running to the end of the run.
# A server that stays up with its services started here, away from any test's output, spares
# that; it ends before the harness run, which waits for the server to end between steps.
trap 'wineserver -k 2>/dev/null || true' EXIT
wineserver -p >/dev/null 2>&1
wineboot >/dev/null 2>&1
# Every Wine program of a prefix goes through its one wineserver: more than four at a time
# only queue there, and the slowest transfers then run into their time limits.
(cd "$build" && ctest -L windows -j "$((jobs < 4 ? jobs : 4))" --output-on-failure --timeout 300)
wineserver -k
wineserver -w
# The harness end to end under Wine, against the development site of a demo build
# (OMRA_SITE_BUILD, e.g. build-e2e; skipped with a note when there is none).
if [[ -n ${OMRA_SITE_BUILD:-} ]]; then
  bash scripts/private_net.sh bash scripts/win/invoke_run.sh "$build" "$OMRA_SITE_BUILD"
else
  echo "win: OMRA_SITE_BUILD not set, the harness run under Wine is skipped"
fi
