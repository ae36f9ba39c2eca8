// A program a test starts and keeps a hold of: its arguments as they are, its environment this
// process's with some variables replaced (or one given whole), its standard output and error
// in files the test may read while it runs, and, to play a full disk, a file size limit.
#pragma once

#ifndef _WIN32

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace omra::test {

struct SpawnOptions {
  // "NAME=value" entries that replace the variable of that name in this process's
  // environment (or are added to it).
  std::vector<std::string> set_environment;
  // When given, the child's whole environment, and `set_environment` is not looked at.
  std::optional<std::vector<std::string>> environment;
  // Created or emptied; empty paths leave the stream this process's.
  std::filesystem::path stdout_file;
  std::filesystem::path stderr_file;
  // Standard output and error read through pipes into `captured_stdout` and
  // `captured_stderr` (pipes are no files, so the size limit below does not cut them);
  // the two files above are then not looked at.
  bool capture = false;
  // No file of the child may grow beyond this many bytes: a write past it fails with EFBIG,
  // as on a full disk.
  std::optional<std::uint64_t> file_size_limit;
};

class SpawnedProgram {
 public:
  // Starts `program` (a path) with `args` after it. A program that cannot be started leaves
  // `started()` false and `start_error()` the errno.
  SpawnedProgram(const std::string& program, const std::vector<std::string>& args,
                 const SpawnOptions& options = {});
  // Kills and reaps a child still running.
  ~SpawnedProgram();
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;

  bool started() const { return pid_ > 0; }
  int start_error() const { return start_error_; }
  pid_t pid() const { return pid_; }

  // The exit code once the child has ended within `timeout` (128 + the signal number when a
  // signal ended it); nothing while it still runs.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  // Waits as long as it takes.
  int wait();
  // Ends it with SIGKILL at once and reaps it; answers its exit code (137 when the kill
  // ended it, the code of an earlier end otherwise).
  int kill();

  // Waits until a capturing child has written `text` to either stream; false when it has
  // not within `timeout`, or ended without.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds timeout);

  // What a capturing child wrote, complete once it has been waited for.
  const std::string& captured_stdout() const { return out_; }
  const std::string& captured_stderr() const { return err_; }

 private:
  std::optional<int> reap(bool block);
  void finish_capture();
  std::mutex output_mutex_;
  std::condition_variable output_grew_;
  bool output_closed_ = false;
  std::string out_, err_;
  std::thread reader_;
  int out_fd_ = -1, err_fd_ = -1;
  pid_t pid_ = -1;
  int start_error_ = 0;
  std::optional<int> exit_code_;
};

}  // namespace omra::test

#endif
