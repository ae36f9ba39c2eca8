#!/usr/bin/env bash
# Time of the run command on a built tree: from `bash scripts/run.sh` (set-up check, no-op
# demo build, the development site started, the launcher started) to the first drawn frame of
# what the launcher window settles on, here the main page with the signed-in account. The
# anchor, measured in turns with it: the same launcher started directly against a site that
# already runs.
#
#   bench/run_start.sh [--runs N] [--dump DIR]
#
# --dump keeps the frames the probe captured of the last counted run-command start in DIR.
# Needs build-demo/ (bash scripts/demo_build.sh build-demo) and the test build's harness
# build/tests/tools/invoke, which signs in once before the runs. Runs under its own Xvfb, with
# HOME and the XDG folders in a scratch folder; the launcher keeps its data beside itself, so
# build-demo/omra is set aside for the runs and put back afterwards. Needs g++ and the X11 and
# XDamage headers, like bench/startup.sh, whose probe it uses.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=5
dump=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --dump) dump=$(realpath -m "$2"); shift 2 ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
for need in build-demo/omra-launcher build-demo/tools/devsite/omra-devsite build/tests/tools/invoke; do
  [[ -x $need ]] || { echo "missing $need" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=""
site_pid=""
backup=""
if [[ -e build-demo/omra ]]; then
  backup=$work/omra-set-aside
  mv build-demo/omra "$backup"
fi
cleanup() {
  if [[ -n $site_pid ]]; then kill "$site_pid" 2>/dev/null || true; wait "$site_pid" 2>/dev/null || true; fi
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf build-demo/omra
  if [[ -n $backup ]]; then mv "$backup" build-demo/omra; fi
  rm -rf "$work"
}
trap cleanup EXIT

probe=$work/first_frame_probe
g++ -std=c++23 -O2 bench/startup/first_frame_probe.cpp -o "$probe" -lX11 -lXdamage

exec 3> >(cat > "$work/display")
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
[[ -s $work/display ]] || { echo "Xvfb did not start" >&2; exit 1; }
display=":$(tr -d '[:space:]' < "$work/display")"

home=$work/home
mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$work/runtime"
chmod 700 "$work/runtime"
site_data=$work/site-data
# The environment of every program the benchmark starts; a background start through it
# keeps the program's own process id in $!.
clean_env=(env -i PATH=/usr/local/bin:/usr/bin:/bin DISPLAY="$display" HOME="$home"
  XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
  XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$work/runtime"
  OMRA_DEVSITE_DATA="$site_data")

# Signed in once: an account on the site and the launcher's profile and device key for it.
"${clean_env[@]}" build-demo/tools/devsite/omra-devsite serve --data "$site_data" --ready-file "$work/ready" \
  2>"$work/site.log" &
site_pid=$!
for _ in $(seq 200); do [[ -e $work/ready ]] && break; sleep 0.05; done
[[ -e $work/ready ]] || { echo "the site did not start" >&2; cat "$work/site.log" >&2; exit 1; }
"${clean_env[@]}" build/tests/tools/invoke --data-dir build-demo/omra \
  --request-key "$(cat build-demo/demo-keys/demo-request-key.hex)" \
  register_account '{"username":"bench","password":"bench-password"}' >/dev/null 2>&1
kill "$site_pid"; wait "$site_pid" 2>/dev/null || true
site_pid=""

echo "machine: $(nproc) CPUs, load average at start: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
start_site() {
  rm -f "$work/ready"
  "${clean_env[@]}" build-demo/tools/devsite/omra-devsite serve --data "$site_data" \
    --ready-file "$work/ready" 2>>"$work/site.log" &
  site_pid=$!
  for _ in $(seq 200); do [[ -e $work/ready ]] && break; sleep 0.05; done
}
stop_site() {
  kill "$site_pid" 2>/dev/null || true
  wait "$site_pid" 2>/dev/null || true
  site_pid=""
}
results=$work/results.jsonl
: > "$results"
measure() {
  local kind=$1 run=$2 report frames=()
  shift 2
  if [[ -n $dump && $kind == run-command && $run == "$runs" ]]; then
    mkdir -p "$dump"
    frames=(--dump "$dump")
  fi
  report=$("${clean_env[@]}" "$probe" --watch-ms 6000 "${frames[@]}" -- "$@" 2>"$work/run.log") || true
  if [[ $report != *'"settled_frame_ms":'[0-9]* ]]; then
    echo "$kind run $run measured nothing; last lines:" >&2
    tail -n 5 "$work/run.log" | cut -c1-300 >&2
    return
  fi
  # The first start warms the system libraries' caches and is not counted.
  if ((run > 0)); then echo "{\"kind\":\"$kind\",\"probe\":$report}" >> "$results"; fi
  echo "$kind run $run: $report" >&2
}
for ((run = 0; run <= runs; run++)); do
  measure run-command "$run" bash scripts/run.sh
  start_site
  measure launcher-alone "$run" build-demo/omra-launcher
  stop_site
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
python3 - "$results" <<'PY'
import json, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
for kind, label in (("run-command", "bash scripts/run.sh"),
                    ("launcher-alone", "the launcher alone, site already running")):
    v = sorted(r["probe"]["settled_frame_ms"] for r in rows if r["kind"] == kind)
    if not v:
        print(f"{label}: no run measured")
        continue
    print(f"{label}: to the settled window median {statistics.median(v):.0f} ms, "
          f"min {v[0]:.0f}, max {v[-1]:.0f} ({len(v)} runs)")
PY
