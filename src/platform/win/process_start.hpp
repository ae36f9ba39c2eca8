// Starting a program on Windows: CreateProcessW without a console window, with exactly the
// handles given (nothing else of the launcher is inherited).
#pragma once

#include <windows.h>

#include <expected>
#include <string>

#include "platform/process.hpp"

namespace omra::platform::win {

// What the three standard streams of the started program are.
enum class Streams {
  inherited,  // the launcher's own (those it has)
  nothing,    // the NUL device
};

struct StartedProcess {
  HANDLE process = nullptr;
  HANDLE thread = nullptr;
  DWORD pid = 0;
};

struct StartFailure {
  const char* step;  // "CreateProcessW", or the call before it that failed
  DWORD error;
};

// The program is looked up on PATH when it is a bare name. `output` and `error`, when not
// null, replace the standard output and error (they must be inheritable handles). The caller
// closes both handles of the result.
std::expected<StartedProcess, StartFailure> start_process(const ProcessSpec& spec, Streams streams,
                                                          HANDLE output = nullptr,
                                                          HANDLE error = nullptr);

// Closes a handle that may be null.
void close_handle(HANDLE handle);

}  // namespace omra::platform::win
