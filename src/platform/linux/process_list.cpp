/*
 * Walks the numeric entries of a process table folder and turns the target of each one's "exe"
 * link into a ProcessInfo. One template does the walk and hands each result to a callback, whose
 * return value decides whether to go on: the listing collects them all, while the name search
 * stops at its first match.
 */
#include "platform/process_list.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>

#include "text/ascii.hpp"

namespace omra::platform {

namespace fs = std::filesystem;

namespace {

using text::equals_ignoring_ascii_case;

bool all_digits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

template <class F>
void for_each_process(const fs::path& proc_root, F f) {
  DIR* dir = ::opendir(proc_root.c_str());
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    // The folder also holds entries that are no processes, such as "self" and "meminfo".
    if (!all_digits(e->d_name)) continue;
    std::string link = (proc_root / e->d_name / "exe").string();
    char buf[4096];
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    // readlink adds no terminator and cuts a long target silently, so a result that fills the
    // buffer may be incomplete and is skipped, as is a process whose link cannot be read.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) continue;
    if (!f(ProcessInfo{std::atoi(e->d_name), std::string(buf, static_cast<std::size_t>(n))})) break;
  }
  ::closedir(dir);
}

}  // namespace

std::vector<ProcessInfo> list_processes(const fs::path& proc_root) {
  std::vector<ProcessInfo> out;
  for_each_process(proc_root, [&](ProcessInfo p) {
    out.push_back(std::move(p));
    return true;
  });
  return out;
}

bool any_process_named(std::string_view name, const fs::path& proc_root) {
  bool found = false;
  for_each_process(proc_root, [&](const ProcessInfo& p) {
    // Each process overwrites the last answer, which is right only because the walk ends at the
    // first true.
    found = executable_named(p.executable, name);
    return !found;
  });
  return found;
}

}  // namespace omra::platform
