#!/usr/bin/env bash
# The Windows build's harness end to end under Wine: the paths, the launch options, the
# Windows version check with the prefix at Windows 10 and at Windows 7, and a registration
# against the development site (a Linux program on loopback) whose device key is sealed with
# the Windows data protection, then a sign-in that has to unseal it to sign.
#
#   scripts/win/invoke_run.sh BUILD_WIN SITE_BUILD
#
# BUILD_WIN holds tests/invoke.exe and the Wine prefix; SITE_BUILD is a demo build with
# tools/devsite/omra-devsite (scripts/demo_build.sh).
set -euo pipefail
build_win=$(cd "$1" && pwd)
site_build=$(cd "$2" && pwd)
export WINEPREFIX=$build_win/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
site=""
cleanup() {
  if [[ -n $site ]]; then kill "$site" 2>/dev/null || true; wait "$site" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "invoke under Wine: $*" >&2; exit 1; }
launcher_dir=$(winepath -w "$work/launcher" 2>/dev/null)
mkdir -p "$work/launcher"
invoke() { timeout 120 wine "$build_win/tests/invoke.exe" --launcher-dir "$launcher_dir" "$@" 2>>"$work/invoke.log"; }
expect() {  # expect NAME PATTERN ANSWER
  [[ $3 == *"$2"* ]] || { tail -n 5 "$work/invoke.log" >&2; fail "$1 answered '$3', expected '$2'"; }
  echo "invoke under Wine: $1 ok"
}

answer=$(invoke get_paths) || fail "get_paths failed: $answer"
expect get_paths "\"root\":\"${launcher_dir//\\/\\\\}\\\\omra\"" "$answer"
answer=$(invoke get_launch_options) || fail "get_launch_options failed: $answer"
expect get_launch_options '"totalRamMb":' "$answer"

winecfg -v win10 && wineserver -w
answer=$(invoke check_windows_supported) || fail "check_windows_supported failed: $answer"
expect "check_windows_supported at Windows 10" '"supported":true' "$answer"
winecfg -v win7 && wineserver -w
answer=$(invoke check_windows_supported) || fail "check_windows_supported failed: $answer"
expect "check_windows_supported at Windows 7" '"supported":false' "$answer"
winecfg -v win10 && wineserver -w

key=$("$site_build/tools/devsite/omra-devsite" keys | sed -n 's/^-DOMRA_REQUEST_KEY_HEX=//p')
"$site_build/tools/devsite/omra-devsite" serve --data "$work/site" --ready-file "$work/ready" \
  >"$work/site.log" 2>&1 &
site=$!
for _ in $(seq 1 200); do [[ -e $work/ready ]] && break; sleep 0.05; done
[[ -e $work/ready ]] || { cat "$work/site.log" >&2; fail "the development site did not start"; }

account='{"username":"WineUser","password":"secret77"}'
answer=$(invoke --api-base http://127.0.0.1:8780 --request-key "$key" register_account "$account") ||
  fail "register_account failed: $answer"
expect register_account '"username":"WineUser"' "$answer"
sealed=$work/launcher/omra/keystore.bin
[[ -s $sealed ]] || fail "no key store after the registration"
# A data protection blob begins with its format version, 1 as a 32-bit little-endian word,
# and is far longer than the 32 key bytes a plain key store would hold.
[[ $(od -An -tx1 -N4 "$sealed" | tr -d ' \n') == 01000000 ]] ||
  fail "the key store does not begin as a data protection blob"
[[ $(stat -c %s "$sealed") -gt 64 ]] || fail "the key store is not a sealed blob"
answer=$(invoke --api-base http://127.0.0.1:8780 --request-key "$key" login_account "$account") ||
  fail "login_account failed: $answer"
expect "login_account with the unsealed key" '"username":"WineUser"' "$answer"
