#!/usr/bin/env bash
# scripts/private_net.sh CMD [ARGS...]: runs CMD in a network namespace of its own, with only
# its own loopback, where the machine allows one (root, or unprivileged user namespaces), so
# the development site's fixed ports of a test run never meet a demo or another run on this
# machine. Where no namespace can be made, CMD runs as it is, and a taken port fails with the
# site's own text naming the port.
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: bash scripts/private_net.sh CMD [ARGS...]" >&2
  exit 2
fi
if [ -z "${OMRA_IN_PRIVATE_NET:-}" ] && command -v unshare >/dev/null 2>&1 &&
  command -v ip >/dev/null 2>&1; then
  for flags in "-n" "-r -n"; do
    # shellcheck disable=SC2086
    if unshare $flags sh -c 'ip link set lo up' 2>/dev/null; then
      # shellcheck disable=SC2086
      exec env OMRA_IN_PRIVATE_NET=1 unshare $flags sh -c 'ip link set lo up && exec "$@"' sh "$@"
    fi
  done
  echo "private_net: no network namespace here; running on the machine's own loopback" >&2
fi
exec "$@"
