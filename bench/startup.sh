#!/usr/bin/env bash
# Start-up benchmark of the launcher window against the toolkit's own floors: starts the real
# executable under its own Xvfb RUNS times, each time with a fresh data folder (it lies beside
# the executable, which is linked into a new folder for every run) and fresh web view data,
# and in turn with it the floor program (bench/startup/floor.cpp: GTK and WebKitGTK alone with
# the launcher's window settings) with two pages:
#   - "page floor": a static copy of the launcher page as it settles at a first start, made
#     from the launcher build's own pages by bench/startup/floor_page.py, so it carries the
#     page's own fonts, images and blur: what is left against it is the host's and the page
#     script's;
#   - "plain floor": a plain dialog over a blurred page (bench/startup/plain_dialog.html) with
#     the engine's default fonts: what is left against it is everything the launcher adds.
# The floors' web processes get the font configuration that the first launcher's start writes
# for its own (FONTCONFIG_FILE), so that both sides match fonts the same way; the line
# "floor fonts:" says which.
# For each program it reports the median and spread of
#   - the time from exec to the window being mapped,
#   - the time from exec to the first drawn frame that shows what the window settles on (for
#     a fresh folder: the account dialog over the blurred page),
#   - the frames drawn between the white page and that frame,
#   - the proportional set size of the program and all its web processes once settled,
#   - the processor time of all of them up to then;
# and for each figure and each floor the median of the ratios launcher / floor of the runs
# made back to back, which the machine's load changes far less than either figure.
#
# HOME and the XDG folders point into the benchmark's own folder, so nothing of the user's is
# read or written. The caches of the system libraries there (shaders, fonts, media plug-ins)
# are kept between runs and warmed by one start that is not counted, as on a machine that
# has run a desktop program before; --cold clears them for every run as well.
#
#   bench/startup.sh [--runs N] [--watch-ms N] [--cold] [--dump DIR] [LAUNCHER ...]
#
# LAUNCHER defaults to build/omra-launcher; its pages are read from the pages folder beside
# it. Needs Xvfb, g++, python3, and the X11, XDamage and WebKitGTK 4.1 development files.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
runs=7
watch_ms=10000
dump=""
cold=0
launchers=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --watch-ms) watch_ms=$2; shift 2 ;;
    --dump) dump=$2; shift 2 ;;
    --cold) cold=1; shift ;;
    -h|--help) sed -n '2,31p' "$0"; exit 0 ;;
    *) launchers+=("$(realpath "$1")"); shift ;;
  esac
done
[[ ${#launchers[@]} -gt 0 ]] || launchers=("$(realpath "$here/../build/omra-launcher")")

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

probe=$work/first_frame_probe
g++ -std=c++23 -O2 "$here/startup/first_frame_probe.cpp" -o "$probe" -lX11 -lXdamage
floor=$work/startup_floor
# shellcheck disable=SC2046
g++ -std=c++23 -O2 "$here/startup/floor.cpp" -o "$floor" $(pkg-config --cflags --libs webkit2gtk-4.1)
# The floor shows the pages of the first launcher's build, at that build's version.
launcher_build=$(dirname "${launchers[0]}")
version=$(sed -n 's/^OMRA_VERSION:[A-Z]*=//p' "$launcher_build/CMakeCache.txt" 2>/dev/null || true)
[[ -n $version ]] || version=$(sed -n 's/^set(OMRA_VERSION "\([^"]*\)".*/\1/p' "$here/../cmake/BuildSettings.cmake")
floor_page=$work/floor.html
python3 "$here/startup/floor_page.py" --version "$version" --game-dir "$work/run-1-1/bin" \
  "$launcher_build/pages" "$floor_page"

# The server picks a free display and writes its number once it accepts clients.
exec 3> >(cat > "$work/display")
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
[[ -s $work/display ]] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
display=":$(tr -d '[:space:]' < "$work/display")"

home=$work/home
# Starts one launcher (or a floor: the floor program with its page) with fresh data; prints
# the probe's report.
start_once() {
  local launcher=$1 fresh=$2 frames_dir=$3
  mkdir -p "$fresh/bin" "$fresh/runtime" "$home/.config" "$home/.local/share"
  chmod 700 "$fresh/runtime"
  # The launcher's data and its web view data are new for every start.
  rm -rf "$home/.local/share/"*
  if ((cold)); then
    rm -rf "$home/.cache"
  else
    find "$home/.cache" -mindepth 1 -maxdepth 1 \
      ! -name mesa_shader_cache ! -name fontconfig ! -name gstreamer-1.0 \
      -exec rm -rf {} + 2>/dev/null || true
  fi
  local command
  if [[ $launcher == "page floor" ]]; then
    command=("$floor" "$floor_page")
  elif [[ $launcher == "plain floor" ]]; then
    command=("$floor" "$here/startup/plain_dialog.html")
  else
    # A hard link keeps the executable's path inside the fresh folder without copying it.
    ln "$launcher" "$fresh/bin/omra-launcher" 2>/dev/null || cp "$launcher" "$fresh/bin/omra-launcher"
    command=("$fresh/bin/omra-launcher")
  fi
  local fonts=()
  if [[ $launcher == *floor && -f $work/fonts.conf ]]; then fonts=(FONTCONFIG_FILE="$work/fonts.conf"); fi
  local report status=0
  report=$(env -i PATH=/usr/bin:/bin DISPLAY="$display" HOME="$home" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
    XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$fresh/runtime" "${fonts[@]}" \
    "$probe" --watch-ms "$watch_ms" ${frames_dir:+--dump "$frames_dir"} -- \
    "${command[@]}" 2>"$fresh/stderr") || status=$?
  if [[ $launcher == "${launchers[0]}" && ! -f $work/fonts.conf ]]; then
    local written
    for written in "$home"/.cache/*/fontconfig/fonts.conf; do
      if [[ -f $written ]]; then cp "$written" "$work/fonts.conf"; break; fi
    done
  fi
  if [[ $report != *'"settled_frame_ms":'[0-9]* ]]; then
    # What the launcher and the probe said, for a run that measured nothing.
    echo "probe status $status; last lines of its error output:" >&2
    tail -n 5 "$fresh/stderr" | cut -c1-300 >&2
  fi
  echo "$report"
  rm -rf "$fresh"
}

echo "machine: $(nproc) CPUs, load average at start: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
if ((!cold)); then
  start_once "${launchers[0]}" "$work/warm-up" "" > /dev/null
  start_once "page floor" "$work/warm-up" "" > /dev/null
  start_once "plain floor" "$work/warm-up" "" > /dev/null
fi
# The floors run right after each launcher run, so that the three see the same load.
floors=("page floor" "plain floor")
programs=()
for launcher in "${launchers[@]}"; do programs+=("$launcher" "${floors[@]}"); done
results=$work/results.jsonl
: > "$results"
for ((run = 1; run <= runs; run++)); do
  for index in "${!programs[@]}"; do
    launcher=${programs[$index]}
    frames_dir=""
    if [[ -n $dump ]]; then frames_dir=$dump/run-$run-$index; mkdir -p "$frames_dir"; fi
    line=$(start_once "$launcher" "$work/run-$run-$index" "$frames_dir")
    echo "{\"launcher\":$index,\"run\":$run,\"probe\":${line:-null}}" >> "$results"
    echo "run $run, $launcher: $line" >&2
  done
done
# A first launcher that writes none leaves the floors with the system's configuration.
if [[ -f $work/fonts.conf ]]; then fonts_used="the first launcher's fonts.conf"; else fonts_used="the system's configuration"; fi
echo "floor fonts: $fonts_used" >&2
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

python3 - "$results" "${#floors[@]}" "${programs[@]}" <<'EOF'
import json, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
floor_count = int(sys.argv[2])
programs = sys.argv[3:]
FIGURES = [
    ("window mapped", "mapped_ms", "ms", 1.0),
    ("first frame of the settled window", "settled_frame_ms", "ms", 1.0),
    ("frames between the white page and the settled window", "intermediate_frames", "", 1.0),
    ("total PSS", "pss_total_kb", "MB", 1024.0),
    # Processor time spent up to the measurement depends far less on the machine's load.
    ("processor time, all processes", "cpu_total_ms", "ms", 1.0),
]

def measured(index):
    return {r["run"]: r["probe"] for r in rows
            if r["launcher"] == index and r["probe"]
            and r["probe"].get("settled_frame_ms") is not None}

def show(name, values, unit, scale=1.0):
    v = sorted(x / scale for x in values)
    print(f"  {name}: median {statistics.median(v):.0f} {unit}, min {v[0]:.0f}, max {v[-1]:.0f}")

for index, program in enumerate(programs):
    mine = [r for r in rows if r["launcher"] == index and r["probe"]]
    ok = list(measured(index).values())
    print(f"{program}: {len(ok)} of {len(mine)} runs measured")
    if not ok:
        continue
    for name, key, unit, scale in FIGURES:
        show(name, [p[key] for p in ok], unit, scale)
    names = sorted({k.split("/")[0] for p in ok for k in p["pss_kb"]})
    for name in names:
        show(f"  PSS {name}",
             [sum(v for k, v in p["pss_kb"].items() if k.split("/")[0] == name) for p in ok],
             "MB", 1024)

# Each launcher is followed by the floors in every run: a launcher at `index` pairs with the
# floors at index + 1 ... index + floor_count of the same run.
for index in range(0, len(programs), floor_count + 1):
    ours = measured(index)
    for offset in range(1, floor_count + 1):
        floor = measured(index + offset)
        pairs = sorted(set(ours) & set(floor))
        print(f"{programs[index]} / {programs[index + offset]}: {len(pairs)} pairs")
        if not pairs:
            continue
        for name, key, _, _ in FIGURES:
            if key == "intermediate_frames":
                continue
            ratios = sorted(ours[r][key] / floor[r][key] for r in pairs if floor[r][key] > 0)
            if ratios:
                print(f"  {name}: median ratio {statistics.median(ratios):.2f}, "
                      f"pairs {ratios[0]:.2f} to {ratios[-1]:.2f}")
EOF
