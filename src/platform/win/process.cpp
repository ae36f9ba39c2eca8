/*
 * Finds programs and starts them, either letting them run on or waiting for their exit code. The
 * public functions all go through win::start_process, which resolves the program, builds its
 * command line, chooses three standard handles and restricts inheritance to those. It hands back
 * open process and thread handles, which each caller here closes. Failures travel as the name of
 * the failed step plus a system error code, and become text only in the functions that return a
 * string.
 */
#include "platform/process.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/system_error_text.hpp"
#include "platform/win/process_start.hpp"
#include "platform/win/wide.hpp"

namespace omra::platform {

namespace fs = std::filesystem;

namespace win {

bool is_file(const fs::path& p) {
  DWORD attributes = ::GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool has_separator(std::string_view name) {
  return name.find_first_of("/\\") != std::string_view::npos;
}

namespace {

// An inheritable duplicate of a handle of this process; null when there is none to give.
HANDLE inheritable_copy(HANDLE handle) {
  // GetStdHandle gives null when the process has no such stream and INVALID_HANDLE_VALUE when it
  // fails; both count as no handle.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

HANDLE open_nul() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul =
      ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
  return nul == INVALID_HANDLE_VALUE ? nullptr : nul;
}

// The handles made for one start, closed once the program has its own.
struct OwnedHandles {
  // Handles made here are closed on every way out of start_process, early returns included.
  // Handles passed in by the caller are not put here and stay the caller's.
  std::vector<HANDLE> handles;
  HANDLE keep(HANDLE h) {
    if (h != nullptr) handles.push_back(h);
    return h;
  }
  ~OwnedHandles() {
    for (HANDLE h : handles) ::CloseHandle(h);
  }
};

}  // namespace

void close_handle(HANDLE handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
}

std::expected<StartedProcess, StartFailure> start_process(const ProcessSpec& spec, Streams streams,
                                                          HANDLE output, HANDLE error) {
  auto program = find_program(spec.program);
  // Reported as if CreateProcessW itself had failed, so callers need no separate case for a
  // missing program.
  if (!program) return std::unexpected(StartFailure{"CreateProcessW", ERROR_FILE_NOT_FOUND});
  // The first argument is the name as the caller wrote it, not the path that was found; the path
  // goes to CreateProcessW separately.
  std::vector<std::string> argv{spec.program};
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  std::wstring command_line = widen(windows_command_line(argv));

  OwnedHandles owned;
  HANDLE std_handles[3] = {nullptr, nullptr, nullptr};
  if (streams == Streams::inherited) {
    std_handles[0] = owned.keep(inheritable_copy(::GetStdHandle(STD_INPUT_HANDLE)));
    std_handles[1] = owned.keep(inheritable_copy(::GetStdHandle(STD_OUTPUT_HANDLE)));
    std_handles[2] = owned.keep(inheritable_copy(::GetStdHandle(STD_ERROR_HANDLE)));
  } else {
    HANDLE nul = owned.keep(open_nul());
    if (nul == nullptr) return std::unexpected(StartFailure{"open NUL", ::GetLastError()});
    std_handles[0] = std_handles[1] = std_handles[2] = nul;
  }
  // The caller's handles replace the defaults chosen above. They are not duplicated, so they must
  // already be inheritable.
  if (output != nullptr) std_handles[1] = output;
  if (error != nullptr) std_handles[2] = error;

  // Only these handles reach the program, whatever else of the launcher is inheritable.
  std::vector<HANDLE> inherit;
  // A handle serving several streams is listed once: with Streams::nothing and a pipe as output,
  // the three entries NUL, pipe, NUL give the list NUL, pipe. Absent streams are left out.
  for (HANDLE h : std_handles)
    if (h != nullptr && std::find(inherit.begin(), inherit.end(), h) == inherit.end())
      inherit.push_back(h);

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = std_handles[0];
  info.StartupInfo.hStdOutput = std_handles[1];
  info.StartupInfo.hStdError = std_handles[2];

  std::vector<unsigned char> attribute_store;
  if (!inherit.empty()) {
    // The first call is expected to fail and only reports the size needed. The attribute list then
    // lives inside attribute_store and keeps a pointer to the data of inherit, so neither vector
    // may change or go away before CreateProcessW has run.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attribute_store.resize(size);
    info.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_store.data());
    if (!::InitializeProcThreadAttributeList(info.lpAttributeList, 1, 0, &size))
      return std::unexpected(StartFailure{"InitializeProcThreadAttributeList", ::GetLastError()});
    if (!::UpdateProcThreadAttribute(info.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                     inherit.data(), inherit.size() * sizeof(HANDLE), nullptr,
                                     nullptr)) {
      // Saved before the cleanup, which could overwrite the thread's last error.
      DWORD err = ::GetLastError();
      ::DeleteProcThreadAttributeList(info.lpAttributeList);
      return std::unexpected(StartFailure{"UpdateProcThreadAttribute", err});
    }
  }

  PROCESS_INFORMATION started{};
  // CreateProcessW may write into the command line, hence the mutable buffer. Inheritance is
  // switched on only when there is a handle list to limit it; with no handles at all nothing is
  // inherited.
  const BOOL ok = ::CreateProcessW(
      program->c_str(), command_line.data(), nullptr, nullptr, inherit.empty() ? FALSE : TRUE,
      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
      spec.working_dir.empty() ? nullptr : spec.working_dir.c_str(), &info.StartupInfo, &started);
  const DWORD err = ::GetLastError();
  if (info.lpAttributeList != nullptr) ::DeleteProcThreadAttributeList(info.lpAttributeList);
  if (!ok) return std::unexpected(StartFailure{"CreateProcessW", err});
  return StartedProcess{started.hProcess, started.hThread, started.dwProcessId};
}

}  // namespace win

namespace {

// The code is put in the system category so that system_error_text looks it up as a Windows error:
// ERROR_FILE_NOT_FOUND ends in "(os error 2)".
std::string failure_text(const win::StartFailure& failure) {
  return system_error_text(
      std::error_code(static_cast<int>(failure.error), std::system_category()));
}

}  // namespace

// Each folder is tried with the exact name first, then with .exe and .com if the name has no
// extension. So "tool" can match tool, tool.exe or tool.com, while "tool.v2" matches only itself.
// The first hit in PATH order wins.
std::optional<fs::path> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const fs::path given(win::widen(name));
  const bool bare_extension = !given.has_extension();
  auto candidates = [&](const fs::path& base) -> std::optional<fs::path> {
    if (win::is_file(base)) return base;
    if (bare_extension)
      for (const wchar_t* ext : {L".exe", L".com"}) {
        fs::path with = base;
        with += ext;
        if (win::is_file(with)) return with;
      }
    return std::nullopt;
  };
  // A name with a separator or a drive, such as "bin\tool" or "C:tool", is a path already and
  // skips PATH. A relative one is resolved against the launcher's current folder, not the
  // working_dir of the spec.
  if (win::has_separator(name) || given.has_root_name()) return candidates(given);
  const wchar_t* env = ::_wgetenv(L"PATH");
  std::wstring_view path = env ? env : L"";
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring_view::npos) end = path.size();
    std::wstring dir(path.substr(start, end - start));
    // PATH entries may come quoted.
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"')
      dir = dir.substr(1, dir.size() - 2);
    // An empty entry would mean the current folder, which is never searched.
    if (!dir.empty())
      if (auto found = candidates(fs::path(dir) / given)) return found;
    start = end + 1;
  }
  return std::nullopt;
}

// This form keeps the failed step and the raw code for the caller and can cut the program off from
// the launcher's streams; the one below always shares them and returns finished text.
std::expected<void, DetachedStartFailure> start_detached(const ProcessSpec& spec,
                                                         const DetachedInheritance& inheritance) {
  auto started = win::start_process(
      spec, inheritance.standard_streams ? win::Streams::inherited : win::Streams::nothing);
  if (!started)
    return std::unexpected(
        DetachedStartFailure{started.error().step, static_cast<int>(started.error().error)});
  // Nothing waits for it: both handles go at once.
  win::close_handle(started->thread);
  win::close_handle(started->process);
  return {};
}

std::expected<void, std::string> start_detached(const ProcessSpec& spec) {
  auto started = win::start_process(spec, win::Streams::inherited);
  if (!started) return std::unexpected(failure_text(started.error()));
  win::close_handle(started->thread);
  win::close_handle(started->process);
  return {};
}

// Blocks without a time limit until the program ends. A nonzero exit code is still a successful
// result; only a failed start, wait or query is an error.
std::expected<int, std::string> run_and_wait(const ProcessSpec& spec) {
  auto started = win::start_process(spec, win::Streams::inherited);
  if (!started) return std::unexpected(failure_text(started.error()));
  win::close_handle(started->thread);
  std::expected<int, std::string> result;
  DWORD code = 0;
  // The exit code is unsigned and is cast to int, so 0xC0000005 from a crashed program comes back
  // as -1073741819.
  if (::WaitForSingleObject(started->process, INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(started->process, &code))
    result = std::unexpected(system_error_text(win::last_error()));
  else
    result = static_cast<int>(code);
  win::close_handle(started->process);
  return result;
}

}  // namespace omra::platform
