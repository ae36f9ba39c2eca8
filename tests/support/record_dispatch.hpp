// Reads a named record from a document (or through the parsed-value path) and gives its
// compact JSON, or the reader's error text. Shared by the record-read harness and the
// golden tests.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace omra::test {

std::expected<std::string, std::string> read_record_as_json(std::string_view record,
                                                            std::string_view bytes,
                                                            bool value_path);
bool is_known_record(std::string_view record);
std::vector<std::string> known_records();

}  // namespace omra::test
