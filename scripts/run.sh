#!/usr/bin/env bash
# Sets up the machine, builds the demo configuration in build-demo/, starts the local
# development site and the launcher against it, and stops the site when the launcher exits.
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

bash scripts/setup.sh >/dev/null
bash scripts/demo_build.sh build-demo

data=${OMRA_DEVSITE_DATA:-$root/build-demo/devsite-data}
ready=$(mktemp -u "${TMPDIR:-/tmp}/omra-devsite-ready.XXXXXX")
build-demo/tools/devsite/omra-devsite serve --data "$data" --ready-file "$ready" &
site=$!
stop_site() {
  kill -TERM "$site" 2>/dev/null || true
  wait "$site" 2>/dev/null || true
  rm -f "$ready"
}
trap stop_site EXIT
trap 'exit 130' INT TERM

# Every port listens once the ready file is there; a site that cannot start ends at once.
for _ in $(seq 1 200); do
  [ -e "$ready" ] && break
  if ! kill -0 "$site" 2>/dev/null; then
    wait "$site" || true
    echo "run: the development site did not start (see above)" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -e "$ready" ]; then
  echo "run: the development site did not get ready within 10 s" >&2
  exit 1
fi

if [ "$site_only" -eq 1 ]; then
  echo "run: the development site is serving; Ctrl+C stops it"
  wait "$site"
  exit
fi

# The launcher takes this shell's process (so its window belongs to the process that was
# started); a watcher stops the site once that process has ended.
rm -f "$ready"
trap - EXIT INT TERM
launcher_pid=$$
(
  while kill -0 "$launcher_pid" 2>/dev/null; do sleep 0.2; done
  kill -TERM "$site" 2>/dev/null || true
) &
exec build-demo/omra-launcher "${launcher_args[@]}"
