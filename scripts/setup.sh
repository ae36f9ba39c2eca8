#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the page tests need.
# Packages that are already installed are skipped; safe to run again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  libssl-dev libcurl4-openssl-dev libasio-dev
  libarchive-dev liblzma-dev zlib1g-dev libpng-dev
  libspdlog-dev libfmt-dev
  libwebkit2gtk-4.1-dev webkit2gtk-driver
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  ca-certificates
  xvfb xauth x11-utils xdotool
  fonts-noto-color-emoji fonts-stix
  chromium nodejs npm
  7zip iproute2 util-linux ccache
  clang-format python3
)

# One query for all of them: the run command calls this on every start.
declare -A installed=()
while read -r name state; do
  [ "$state" = "installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

# node and npm may come from outside Debian's packages on some images; keep those.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    case "$p" in nodejs|npm) ;; *) filtered+=("$p") ;; esac
  done
  missing=("${filtered[@]}")
fi

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  # The installs are quiet and take a minute or more; a line before each says what runs.
  echo "setup: updating the package lists (apt-get update)"
  "${sudo_cmd[@]}" apt-get update -qq
  echo "setup: installing ${#missing[@]} packages, on a new machine a minute or two: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
  echo "setup: packages installed"
else
  echo "setup: all packages present"
fi
