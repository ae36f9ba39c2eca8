#include "platform/process_list.hpp"

// clang-format off
// The system headers build on one another: this order.
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <chrono>

#include "platform/child_process.hpp"
#include "platform/win/wide.hpp"

namespace omra::platform {

namespace fs = std::filesystem;

namespace {

// The full image path of a process; nothing when the system keeps it from us.
std::optional<std::string> image_path(DWORD pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  std::wstring buffer(32768, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  const BOOL ok = ::QueryFullProcessImageNameW(process, 0, buffer.data(), &size);
  ::CloseHandle(process);
  if (!ok) return std::nullopt;
  buffer.resize(size);
  return win::narrow(buffer);
}

// `tasklist` answers in well under a second; this only keeps a hung one from holding the
// caller for ever.
constexpr std::chrono::seconds task_list_limit{10};

}  // namespace

std::vector<ProcessInfo> list_processes(const fs::path&) {
  std::vector<ProcessInfo> out;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (auto path = image_path(entry.th32ProcessID))
      out.push_back(ProcessInfo{static_cast<int>(entry.th32ProcessID), std::move(*path)});
  }
  ::CloseHandle(snapshot);
  return out;
}

bool any_process_named(std::string_view name, const fs::path&) {
  ProcessSpec spec{"tasklist", {"/FI", "IMAGENAME eq " + std::string(name), "/NH"}, {}};
  auto run = run_captured(spec, task_list_limit);
  if (!run || run->timed_out) return false;
  return task_list_mentions(run->standard_output, name);
}

}  // namespace omra::platform
