// A library of the system loaded while the program runs rather than with the executable, for
// libraries that only some of the program's work needs: each one the executable names costs
// every start its loading, before the first line of `main` runs. Built for Linux, where such
// libraries are the system's; the Windows build links them into the executable.
#pragma once

#include <expected>
#include <string>

namespace omra::platform {

// A loaded library. It stays loaded for the rest of the process: what was taken from it may
// be called at any time, also while the process ends.
class SharedLibrary {
 public:
  // Loads the library by the file name the system knows it by (on Linux its soname); the
  // system's reason when it cannot.
  static std::expected<SharedLibrary, std::string> open(const std::string& name);

  // The address of an exported function; null when the library has none of that name.
  void* function(const char* name) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace omra::platform
