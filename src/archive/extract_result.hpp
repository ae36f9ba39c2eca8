// What an unpacking answers: what it wrote, or what went wrong, as a kind a caller can act
// on (a full disk is not a damaged archive) behind the text a user reads.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace omra::archive {

struct ExtractStats {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;
};

enum class ExtractFailure {
  open,           // the archive cannot be opened
  read,           // reading the archive failed
  damaged,        // the archive's headers or data do not hold together
  refused_entry,  // an entry is not accepted (its name, its kind, the archive's size)
  over_limit,     // the content passes the byte limit
  write,          // a file or folder under the destination cannot be made or written
  out_of_memory,  // memory ran out
  aborted,        // the caller's abort flag was raised
};

struct ExtractError {
  ExtractFailure kind = ExtractFailure::read;
  std::string text;

  // Callers that only show the failure take it as its text.
  operator std::string() const { return text; }
  friend bool operator==(const ExtractError& e, std::string_view text) { return e.text == text; }
  friend std::ostream& operator<<(std::ostream& out, const ExtractError& e) {
    return out << e.text;
  }
};

// "архив распаковывается больше заявленного размера ({limit} байт) — распаковка прервана".
std::string limit_exceeded_text(std::uint64_t limit);

// "archive unpacking aborted".
std::string aborted_text();

}  // namespace omra::archive
