// The archive entry name check. An accepted name gives components that are plain names
// (no separator, no "." or "..", nothing Windows rewrites), exactly the non-empty, non-"."
// components of the name in order, so joining them never leaves the destination.
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "path_parts.hpp"
#include "text/path_names.hpp"
#include "text/windows_names.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view name(reinterpret_cast<const char*>(data), size);
  auto parts = omra::text::relative_path_parts(name, omra::text::PathUse::archive_entry);
  if (!parts) {
    FUZZ_CHECK(!parts.error().empty());
    return 0;
  }
  FUZZ_CHECK(!name.empty());
  FUZZ_CHECK(omra::fuzz::stays_inside(name));
  std::size_t next = 0;
  for (auto part : omra::fuzz::split_components(name)) {
    if (part.empty() || part == ".") continue;
    FUZZ_CHECK(next < parts->size());
    FUZZ_CHECK((*parts)[next] == part);
    FUZZ_CHECK(!omra::text::windows_name_problem(part));
    ++next;
  }
  FUZZ_CHECK(next == parts->size());
  return 0;
}
