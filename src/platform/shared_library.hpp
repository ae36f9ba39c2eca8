// A library of the system loaded while the program runs rather than with the executable, for
// libraries that only some of the program's work needs: each one the executable names costs
// every start its loading, before the first line of `main` runs. `SharedLibrary` is built for
// Linux, where such libraries are the system's; the Windows build links them into the
// executable. `made_once` serves both: it keeps a library's table however it was filled.
#pragma once

#include <expected>
#include <mutex>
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

  // Points `into` at the exported function `name`; false when the library has none.
  template <class Function>
  bool take(const char* name, Function*& into) const {
    into = reinterpret_cast<Function*>(function(name));
    return into != nullptr;
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// What `make` makes (a library's table of functions, or why there is none), made on the
// first call and kept for the process. Safe from any thread.
template <class Table, std::expected<Table, std::string> (*make)()>
std::expected<const Table*, std::string> made_once() {
  static std::once_flag once;
  static std::expected<Table, std::string> made = std::unexpected(std::string());
  std::call_once(once, [] { made = make(); });
  if (!made) return std::unexpected(made.error());
  return &*made;
}

}  // namespace omra::platform
