// Any document that parses into a value is written compactly and parsed again: the second
// value equals the first, and writing it gives the same text (the writer is a fixed point).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_check.hpp"
#include "json/value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view document(reinterpret_cast<const char*>(data), size);
  auto first = omra::json::parse_value(document);
  if (!first) {
    FUZZ_CHECK(!first.error().message.empty());
    return 0;
  }
  std::string text = omra::json::to_string(*first);
  auto second = omra::json::parse_value(text);
  FUZZ_CHECK(second.has_value());
  FUZZ_CHECK(*second == *first);
  FUZZ_CHECK(omra::json::to_string(*second) == text);
  auto pretty = omra::json::parse_value(omra::json::to_pretty_string(*first));
  FUZZ_CHECK(pretty.has_value() && *pretty == *first);
  return 0;
}
