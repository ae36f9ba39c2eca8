// The manifest path check. An accepted path, file or folder, never leaves the folder it is
// joined to: it is relative, has no ".." component, and its local form lies under the folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "l2/l2_paths.hpp"
#include "path_parts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view value(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path base = "/game/folder";
  for (bool folder : {false, true}) {
    auto r = omra::l2::check_relative_path(value, folder);
    if (!r) {
      FUZZ_CHECK(!r.error().empty());
      continue;
    }
    FUZZ_CHECK(folder || !value.empty());
    FUZZ_CHECK(omra::fuzz::stays_inside(value));
    std::string joined = omra::l2::local_path(base, value).lexically_normal().string();
    FUZZ_CHECK(joined.rfind(base.string(), 0) == 0);
    FUZZ_CHECK(joined.size() == base.string().size() || joined[base.string().size()] == '/');
    FUZZ_CHECK(joined.find("/../") == std::string::npos);
  }
  return 0;
}
