#!/usr/bin/env bash
# Fails when a C++ source of ours is not formatted as .clang-format says; `--fix` formats them.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' \
  'bench/*.cpp' 'bench/*.hpp' 'fuzz/*.cpp' 'fuzz/*.hpp' 'tools/*.cpp' 'tools/*.hpp')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/omra-format.$$; then
  grep -E '^[^ ].*: (error|warning):' /tmp/omra-format.$$ | cut -d: -f1 | sort -u | sed 's/^/format: not formatted: /'
  rm -f /tmp/omra-format.$$
  echo "format: run 'bash scripts/check_format.sh --fix'" >&2
  exit 1
fi
rm -f /tmp/omra-format.$$
echo "format: every source follows .clang-format"
