// Which programs are running: the processes of this machine and their executables, as the
// system lists them (on Linux, /proc; on Windows, the process snapshot and `tasklist`).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace omra::platform {

struct ProcessInfo {
  int pid = 0;
  // The full path of the executable image as the system reports it.
  std::string executable;
};

// Every process whose executable can be read (other users' processes are passed over when
// the system keeps them from us). `proc_root` is the process table's folder.
std::vector<ProcessInfo> list_processes(const std::filesystem::path& proc_root = "/proc");

// Whether the last part of an executable's path (after the last '/' or '\') equals `name`,
// ignoring ASCII letter case. A path the system marks as " (deleted)" (the file was replaced
// while the program ran) still names the program it runs.
bool executable_named(std::string_view executable, std::string_view name);

// Whether the text `tasklist` prints for a filter on the image name mentions `image_name`,
// ignoring ASCII letter case. With no such process it prints an information line that does
// not name the image.
bool task_list_mentions(std::string_view output, std::string_view image_name);

// Whether any running process's executable is named `name`, ignoring ASCII letter case. On
// Windows the system's `tasklist` is asked for that image name, and a list that cannot be had
// counts as none; `proc_root` is not used there.
bool any_process_named(std::string_view name, const std::filesystem::path& proc_root = "/proc");

}  // namespace omra::platform
