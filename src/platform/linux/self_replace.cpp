/*
 * Prepares and launches a shell script that swaps a program file once the running process has
 * exited. start_self_replace checks both names, copies the permission bits, writes the script and
 * starts it last, so a failure in an earlier step leaves nothing running. From then on the script
 * works alone: it polls the process id, backs up the old file, renames the staged one over it and
 * executes the result. The two sides meet only in the positional arguments, whose order must
 * match, and in the working folder.
 */
#include "platform/self_replace.hpp"

#include <system_error>

#include "platform/file_io.hpp"
#include "platform/process.hpp"
#include "platform/system_error_text.hpp"

namespace omra::platform {

namespace {

// The retry loops count tries, not time: with a pause of 2, a step is given up on its tenth try,
// after nine pauses or 18 seconds. `kill -0` sends no signal and only tests the process id. The
// script deletes itself before the last exec because a successful exec does not return to it.
constexpr std::string_view script_text = R"sh(#!/bin/sh
# Puts the downloaded launcher in place of the running one once that one has exited.
# $1 launcher file name, $2 downloaded file name, $3 launcher process id,
# $4 seconds to wait for it, $5 seconds between tries. Run from the launcher folder.
exe="./$1"
staged="./$2"
old="./$1.old"
pid="$3"
wait_limit="$4"
pause="$5"
exec > swap.log 2>&1
say() { printf '[%s] %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$*"; }
finish() { say "done"; rm -f -- "$0"; exit "$1"; }
say "swap helper start"
waited=0
while kill -0 "$pid" 2>/dev/null; do
  if [ "$waited" -ge "$wait_limit" ]; then
    say "launcher $pid still running — aborting"
    finish 1
  fi
  sleep 1
  waited=$((waited + 1))
done
# The launcher's name changes only by the one rename below, so a kill at any moment leaves
# the old or the new launcher there. The backup is a second link to the old file (a copy
# where the file system has no links), made beside it first.
backup() {
  rm -f -- "$old" "$old.part" || return 1
  [ ! -e "$old" ] || return 1
  ln -- "$exe" "$old" 2>/dev/null && return 0
  cp -p -- "$exe" "$old.part" && mv -f -- "$old.part" "$old"
}
say "backup $1 -> $1.old"
tries=0
until backup; do
  tries=$((tries + 1))
  say "backup failed try $tries"
  if [ "$tries" -ge 10 ]; then
    say "backup FAILED — aborting"
    finish 1
  fi
  sleep "$pause"
done
say "move $2 -> $1"
tries=0
until mv -f -- "$staged" "$exe"; do
  tries=$((tries + 1))
  say "move failed try $tries"
  if [ "$tries" -ge 10 ]; then
    say "move FAILED — the old launcher stays"
    finish 1
  fi
  sleep "$pause"
done
if [ ! -x "$exe" ]; then
  say "new exe is not executable — not started"
  finish 1
fi
say "starting new exe"
say "done"
rm -f -- "$0"
exec "$exe" </dev/null >/dev/null 2>&1
)sh";

// Refuses what could lead out of the folder, and a NUL, at which the argument passed to the script
// would end: "a/b" and ".." fail, "..a" passes.
bool is_plain_name(const std::filesystem::path& name) {
  const std::string& s = name.native();
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
         s.find('\0') == std::string::npos;
}

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::string_view text) {
  if (auto written = write_file_atomically(path, text); !written)
    return std::unexpected(system_error_text(written.error()));
  return {};
}

}  // namespace

std::string_view posix_swap_script() { return script_text; }

std::expected<void, std::string> start_self_replace(const SelfReplace& plan) {
  if (!is_plain_name(plan.exe_name) || !is_plain_name(plan.staged_name))
    return std::unexpected(std::string("swap: not a plain file name"));
  std::error_code ec;
  // The script removes itself by the path it was started with, from inside the folder.
  const auto folder = std::filesystem::absolute(plan.folder, ec);
  if (ec) return std::unexpected(system_error_text(ec));
  const auto exe = folder / plan.exe_name;
  const auto staged = folder / plan.staged_name;

  auto mode = std::filesystem::status(exe, ec).permissions();
  if (ec) return std::unexpected(system_error_text(ec));
  // Done before the script starts, since the script will not start a file that is not executable.
  std::filesystem::permissions(staged, mode, ec);
  if (ec) return std::unexpected(system_error_text(ec));

  const auto script = folder / swap_script_name;
  if (auto written = write_file(script, script_text); !written) return written;

  // After the script's path come $1 to $5 in the order the script reads them, the numbers as
  // decimal text.
  auto started =
      start_detached({"/bin/sh", script.native(), plan.exe_name.native(), plan.staged_name.native(),
                      std::to_string(plan.launcher_pid), std::to_string(plan.wait_seconds),
                      std::to_string(plan.retry_pause_seconds)},
                     folder);
  if (!started) {
    // The script removes itself only by running, so a failed start has to remove it here. An error
    // of the removal is dropped in favour of the start's own.
    std::filesystem::remove(script, ec);
    return started;
  }
  return {};
}

}  // namespace omra::platform
