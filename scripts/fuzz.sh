#!/usr/bin/env bash
# scripts/fuzz.sh [SECONDS | --install]: builds the libFuzzer targets of fuzz/ with clang-19 in
# build-fuzz/ and runs each for SECONDS (default 10), three at a time. Installs clang-19
# through apt-get when it is missing. Exit status 1 when a target finds a fault; the input
# that broke it is kept as build-fuzz/findings/<target>/crash-* and the log is printed.
# --install only installs the compiler.
set -euo pipefail

seconds="${1:-10}"
install_only=false
if [ "$seconds" = --install ]; then
  install_only=true
else
  case "$seconds" in '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS | --install]" >&2; exit 2 ;; esac
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
jobs="${FUZZ_JOBS:-3}"

missing=()
for p in clang-19 libclang-rt-19-dev; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "fuzz: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
$install_only && exit 0

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
mkdir -p "$build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  if ! CC=clang-19 CXX=clang++-19 cmake -S "$root" -B "$build" "${generator[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMRA_BUILD_FUZZ=ON -DOMRA_BUILD_TESTS=OFF \
    -DOMRA_BUILD_BENCH=OFF -DOMRA_BUILD_GUI=OFF -DOMRA_MODULE_UNITY=ON >"$build/configure.log" 2>&1; then
    cat "$build/configure.log" >&2
    rm -f "$build/CMakeCache.txt"
    exit 1
  fi
fi
if ! cmake --build "$build" -j "$jobs" --target fuzz_all >"$build/build.log" 2>&1; then
  tail -n 80 "$build/build.log" >&2
  exit 1
fi

# Corpora grow from run to run under build-fuzz/corpus; the seeds are written anew.
seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds/fuzz_unpack"
"$build/fuzz/make_unpack_seeds" "$seeds/fuzz_unpack" "$seeds/fuzz_seven_zip" \
  "$seeds/fuzz_version_files" >/dev/null
# The header parser's target takes the same input as the 7z reader's.
cp -r "$seeds/fuzz_seven_zip" "$seeds/fuzz_seven_zip_header"
# The record documents of the reader tests seed the JSON targets; for fuzz_records each one
# gets the byte that picks its record (the order of the table in fuzz/fuzz_records.cpp).
records=(L2Manifest L2Server L2Tls L2Bundle L2File Manifest Loader JavaSpec ServerSpec TlsTunnel
  ModEntry ExtraEntry Bundle UpdateManifest ReleaseEntry PlatformPayload UpdateInfo Settings
  Profile Session RegisterResponse FingerprintBannedError IssueTempPasswordResponse
  UploadSkinResponse ChallengeResponse LoginResponse)
mkdir -p "$seeds/fuzz_records" "$seeds/fuzz_json_value"
for i in "${!records[@]}"; do
  dir="$root/tests/data/records/${records[$i]}"
  [ -d "$dir" ] || continue
  for doc in "$dir"/*.json; do
    [ -f "$doc" ] || continue
    base="$(basename "$doc" .json)"
    cp "$doc" "$seeds/fuzz_json_value/${records[$i]}-$base"
    { printf "\\$(printf '%03o' "$i")"; cat "$doc"; } >"$seeds/fuzz_records/${records[$i]}-$base"
  done
done

targets=()
for exe in "$build"/fuzz/fuzz_*; do
  [ -x "$exe" ] && targets+=("$(basename "$exe")")
done

run_one() {
  local name="$1"
  local corpus="$build/corpus/$name" findings="$build/findings/$name"
  mkdir -p "$corpus" "$findings"
  local extra=()
  [ -d "$seeds/$name" ] && extra+=("$seeds/$name")
  # -rss_limit_mb keeps a runaway input from taking the shared machine down; -malloc_limit_mb
  # makes one allocation above 512 MB a finding, since no input of at most 64 KB may make a
  # reader reserve that much by the sizes it declares.
  if (cd "$findings" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=512 \
      -max_len=65536 \
      -print_final_stats=0 "$corpus" "${extra[@]}" >"$build/logs/$name.log" 2>&1); then
    echo "fuzz: $name ok ($(grep -Eo '#[0-9]+' "$build/logs/$name.log" | tail -1 | tr -d '#') runs)"
  else
    echo "fuzz: $name FAILED, log follows" >&2
    tail -n 60 "$build/logs/$name.log" >&2
    return 1
  fi
}

# The targets unpack into the temp folder they are given; a memory-backed one when the
# machine has it, so that the writes of each input cost little.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR="/dev/shm/omra-fuzz-$$"
else
  export TMPDIR="$build/tmp"
fi
mkdir -p "$TMPDIR"
trap 'rm -rf "$TMPDIR"' EXIT

mkdir -p "$build/logs"
status=0
pids=()
names=()
for name in "${targets[@]}"; do
  run_one "$name" &
  pids+=($!)
  names+=("$name")
  if [ "${#pids[@]}" -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
exit "$status"
