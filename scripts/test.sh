#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test:
# the unit, integration and window tests (under Xvfb), the sanitizer run of the
# parsers, and the page tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMRA_BUILD_TESTS=ON >/dev/null
cmake --build build -j "$jobs"

# Parsers and codecs again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitized_targets=(test_json test_formats test_crypto)
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOMRA_SANITIZE=ON -DOMRA_BUILD_GUI=OFF >/dev/null
existing=()
for t in "${sanitized_targets[@]}"; do
  if cmake --build build-sanitize --target help | grep -q "^$t:"; then existing+=("$t"); fi
done
if [ ${#existing[@]} -gt 0 ]; then
  cmake --build build-sanitize -j "$jobs" --target "${existing[@]}"
  for t in "${existing[@]}"; do
    echo "== sanitizer run: $t"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ./build-sanitize/tests/"$t" --gtest_brief=1
  done
fi

if [ -f tests/pages/package.json ]; then
  (cd tests/pages && npm install --no-audit --no-fund --silent >/dev/null && node --test)
fi

# Last, so that its summary closes the output: every CTest test, window tests under Xvfb.
cd build
xvfb-run -a -s "-screen 0 1280x1024x24" ctest -j "$jobs" --output-on-failure --timeout 300
