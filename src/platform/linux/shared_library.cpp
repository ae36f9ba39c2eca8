#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace omra::platform {

std::expected<SharedLibrary, std::string> SharedLibrary::open(const std::string& name) {
  // Its own names stay its own: the program's are looked up before them.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    return std::unexpected(reason != nullptr ? std::string(reason) : "cannot load " + name);
  }
  return SharedLibrary(handle);
}

void* SharedLibrary::function(const char* name) const { return dlsym(handle_, name); }

}  // namespace omra::platform
