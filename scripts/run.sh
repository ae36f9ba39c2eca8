#!/usr/bin/env bash
# Sets up the machine, builds the demo configuration in build-demo/, starts the local
# development site and the launcher against it, and keeps the site up while any launcher of
# build-demo/ runs: also the one that an installed update starts in place of the first. When
# the last one has ended, the site and the demo game client are stopped; Ctrl+C, or SIGTERM or
# SIGHUP to this script, stops all of them at once.
#
#   bash scripts/run.sh [--site-only] [launcher arguments]
#
# --site-only starts the site alone, until Ctrl+C. The site keeps its accounts and messages in
# build-demo/devsite-data (OMRA_DEVSITE_DATA names another folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

site_only=0
launcher_args=()
for arg in "$@"; do
  case "$arg" in
    --site-only) site_only=1 ;;
    *) launcher_args+=("$arg") ;;
  esac
done

bash scripts/setup.sh
echo "run: building the demo configuration in build-demo/"
bash scripts/demo_build.sh build-demo

demo=$root/build-demo
data=${OMRA_DEVSITE_DATA:-$demo/devsite-data}
ready=$(mktemp -u "${TMPDIR:-/tmp}/omra-devsite-ready.XXXXXX")

# The demo's programs by what they run: a launcher of the demo folder (its file may have been
# replaced meanwhile), the swap script of an update between two launchers, the demo client.
glob_quoted() { printf '%s' "$1" | sed 's/[][*?\\]/\\&/g'; }
regex_quoted() { printf '%s' "$1" | sed 's/[]\\$*.^+?(){}|[]/\\&/g'; }
launcher_glob=$(glob_quoted "$demo/omra-launcher")
client_glob=$(glob_quoted "$demo/system/l2.exe")
swap_regex="^/bin/sh $(regex_quoted "$demo/swap.sh")( |\$)"
pids_running() {
  local pattern
  for pattern in "$@"; do
    find /proc/[0-9]*/exe -maxdepth 0 \( -lname "$pattern" -o -lname "$pattern (deleted)" \) \
      2>/dev/null | cut -d/ -f3
  done
}
launcher_pids() { pids_running "$launcher_glob"; }
swap_pids() { pgrep -f -- "$swap_regex" || true; }
client_pids() { pids_running "$client_glob"; }

# Sends SIGTERM, then SIGKILL to what is still there after 5 s.
end_processes() {
  [ $# -gt 0 ] || return 0
  kill -TERM "$@" 2>/dev/null || true
  local pid left
  for _ in $(seq 1 50); do
    left=0
    for pid in "$@"; do kill -0 "$pid" 2>/dev/null && left=1; done
    [ "$left" -eq 0 ] && return 0
    sleep 0.1
  done
  kill -KILL "$@" 2>/dev/null || true
}

site=""
stop_site() {
  if [ -n "$site" ]; then
    kill -TERM "$site" 2>/dev/null || true
    wait "$site" 2>/dev/null || true
    site=""
  fi
  rm -f "$ready"
}
# The swap scripts first, so that none starts a launcher after the others have ended.
stop_all() {
  trap - EXIT INT TERM HUP
  local pids
  mapfile -t pids < <(swap_pids)
  end_processes "${pids[@]}"
  mapfile -t pids < <(launcher_pids)
  end_processes "${pids[@]}"
  mapfile -t pids < <(client_pids)
  end_processes "${pids[@]}"
  stop_site
}
# Until its own launcher starts, the run stops only its own site: a second run that fails (its
# ports taken by the first) leaves the first one's programs alone.
trap stop_site EXIT
trap 'exit 130' INT TERM HUP

echo "run: starting the development site (data in ${data#"$root"/})"
build-demo/tools/devsite/omra-devsite serve --data "$data" --ready-file "$ready" &
site=$!

# Every port listens once the ready file is there; a site that cannot start ends at once.
for _ in $(seq 1 200); do
  [ -e "$ready" ] && break
  if ! kill -0 "$site" 2>/dev/null; then
    wait "$site" || true
    site=""
    echo "run: the development site did not start (see above)" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -e "$ready" ]; then
  echo "run: the development site did not get ready within 10 s" >&2
  exit 1
fi
rm -f "$ready"

if [ "$site_only" -eq 1 ]; then
  echo "run: the development site is serving; Ctrl+C stops it"
  wait "$site"
  exit
fi

trap stop_all EXIT
trap 'echo "run: stopping the launcher, the demo client and the site" >&2; exit 130' INT TERM HUP
build-demo/omra-launcher "${launcher_args[@]}" &
first=$!
echo "run: the launcher runs; Ctrl+C here (or kill $$) stops it, the demo client and the site"
# The launcher that an update starts is no child of this script: it is found by its file. The
# swap script turns into that launcher, so it is looked for before the launchers; and only
# two looks in a row that find nothing count.
demo_running() {
  kill -0 "$first" 2>/dev/null || [ -n "$(swap_pids)" ] || [ -n "$(launcher_pids)" ]
}
while demo_running || { sleep 0.5 && demo_running; }; do
  sleep 0.5
done
echo "run: the last launcher has ended; stopping the demo client and the site"
