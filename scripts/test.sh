#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test:
# the unit, integration and window tests (under Xvfb), the sanitizer run of the
# parsers, the page tests, the end-to-end run of the real window, and the Windows
# build's tests under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Each step prints its time as it ends, so a CI log shows where the minutes go.
run_start=$SECONDS
step_start=$SECONDS
step_done() {
  echo "== step $1: $((SECONDS - step_start)) s (total $((SECONDS - run_start)) s)"
  step_start=$SECONDS
}

bash scripts/setup.sh
jobs=$(nproc)
# Everything else the run installs, now: the Windows libraries then build beside the other
# steps, and no apt-get runs while they do.
bash scripts/win/setup.sh
bash scripts/win/deps.sh --sources
bash scripts/fuzz.sh --install
step_done setup

# The Windows build (its libraries, then the cross-compiled programs) runs in the background
# from here to the Windows step, at the lowest priority: the libraries' configure scripts run
# one check at a time, and the test runs leave cores idle, so it takes time the run would
# otherwise spend waiting. Its output goes to build-win/background.log, printed when the
# Windows step begins.
# It is a job of its own process group (so that it can be ended as a whole), in the run's own
# session: a new session would be a scheduling group of its own, which the kernel shares the
# cores with as an equal, whatever its priority.
mkdir -p build-win
set -m
nice -n 19 bash scripts/win/test.sh --build-only >build-win/background.log 2>&1 &
windows_build=$!
set +m
trap 'kill -- -"$windows_build" 2>/dev/null || true' EXIT

# Layers and formatting first: they fail in seconds.
python3 scripts/check_includes.py .
bash scripts/check_format.sh
step_done checks

# The trees that exist only to run tests carry no full debug information: it is a third of a
# test file's compile time and most of what the linker writes. The sanitizer trees keep line
# tables, so that their reports still name the lines.
# Each module's and each test program's files compile in combined batches (a third to two
# thirds of the time), in every tree but the ThreadSanitizer one, which compiles them one by
# one, as a developer's build does: an include a file lacks and a batch neighbour supplies
# fails there.
unity=(-DOMRA_MODULE_UNITY=ON -DOMRA_TEST_UNITY=ON)
no_debug=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
  "${unity[@]}")
line_tables=(-DCMAKE_CXX_FLAGS_DEBUG="-g1" -DCMAKE_C_FLAGS_DEBUG="-g1")

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${no_debug[@]}" -DOMRA_BUILD_TESTS=ON \
  -DOMRA_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
step_done build

# Parsers and codecs again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitized_targets=(test_json test_formats test_crypto test_archive)
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug "${line_tables[@]}" "${unity[@]}" \
  -DOMRA_SANITIZE=ON -DOMRA_BUILD_GUI=OFF >/dev/null
# Every one of them, always: a target that is gone fails the build here rather than leaving
# its run out unseen.
cmake --build build-sanitize -j "$jobs" --target "${sanitized_targets[@]}"
for t in "${sanitized_targets[@]}"; do
  echo "== sanitizer run: $t"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ./build-sanitize/tests/"$t" --gtest_brief=1
done
step_done sanitizer

# The readers, the path checks and the unpacker under libFuzzer for a few seconds each.
bash scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
step_done fuzz

# The threaded modules' tests again under ThreadSanitizer.
tsan_targets=(test_runtime test_net test_tunnel test_archive test_l2 test_updater)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug "${line_tables[@]}" -DOMRA_TSAN=ON \
  -DOMRA_MODULE_UNITY=OFF -DOMRA_TEST_UNITY=OFF -DOMRA_BUILD_GUI=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target "${tsan_targets[@]}" invoke fake_l2_client l2_tunnel_client
for t in "${tsan_targets[@]}"; do
  echo "== thread sanitizer run: $t"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ./build-tsan/tests/"$t" --gtest_brief=1
done
step_done tsan

# The page tests spend most of their time waiting on the pages' own timers: at least three
# files run at once, also on a machine of 2 cores, where Node would run one at a time.
if [ -f tests/pages/package.json ]; then
  (cd tests/pages && npm install --no-audit --no-fund --silent >/dev/null &&
    node --test --test-concurrency="$((jobs > 3 ? jobs : 3))")
fi
step_done pages

# The real launcher window end to end against the development site, driven through
# WebKitWebDriver, in the demo configuration built with automation; its screenshots stay in
# build-e2e/e2e-screenshots/.
# Compiled with the test tree's flags, so that most of it comes from the compiler cache.
bash scripts/demo_build.sh build-e2e "${no_debug[@]}" -DOMRA_AUTOMATION=ON -DOMRA_WERROR=ON
# The site's fixed ports are taken in a network namespace of the run's own where the machine
# allows one, so a demo running beside the tests is never in the way.
bash scripts/private_net.sh sh -c 'cd build-e2e &&
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest -L e2e --output-on-failure --timeout 300'

step_done e2e

# The Windows build (mingw-w64) and its test programs under Wine, once the background build
# is done.
windows_status=0
wait "$windows_build" || windows_status=$?
cat build-win/background.log
if [ "$windows_status" -ne 0 ]; then
  echo "The Windows build failed (exit status $windows_status)" >&2
  exit 1
fi
step_done windows-build
OMRA_SITE_BUILD=build-e2e bash scripts/win/test.sh
step_done windows

# Last, so that its summary closes the output: every CTest test, window tests under Xvfb.
cd build
xvfb-run -a -s "-screen 0 1280x1024x24" ctest -j "$jobs" --output-on-failure --timeout 300
