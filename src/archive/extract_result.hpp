// What an unpacking is asked and what it answers: the format and the options, what it
// wrote, or what went wrong, as a kind a caller can act on (a full disk is not a damaged
// archive) behind the text a user reads.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/abort_flag.hpp"

namespace omra::archive {

enum class Format {
  seven_zip,
  tar_xz,
  tar_gz,
};

struct ExtractStats {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;
  std::uint64_t links = 0;    // symbolic links kept (`keep_inner_links`)
  std::uint64_t skipped = 0;  // entries passed over (`skip_parent_entries`)
};

// A kind of archive's own bounds, each far above what a real archive of the kind holds: they
// hold where the publisher declares no unpacked size, and cap a declared one, so that one
// host cannot fill the disk or the memory with a small archive.
struct UnpackBounds {
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;
};

struct ExtractOptions {
  // The most bytes of file content the archive may unpack to, normally the unpacked size its
  // publisher declared. Unpacking stops before the chunk that would pass it (our own 7z
  // reader, which knows every size first, before the first byte), so a small archive of
  // highly compressible data cannot fill the disk.
  std::optional<std::uint64_t> max_bytes;
  // The most entries the archive may hold, counted as they are read (files, folders, links
  // and skipped entries alike). Our own 7z reader has its fixed bound of its own.
  std::optional<std::uint64_t> max_entries = std::nullopt;
  // Whether `max_bytes` is the size the publisher declared or a bound of the caller's own;
  // only the text of the failure differs.
  bool max_bytes_declared = true;
  // Tar archives only. Names are read as the platform's tar reader reads them, their root (a
  // drive letter, leading separators) dropped and each `..` taking back the folder before it;
  // an entry whose name then climbs out of the destination is passed over, nothing of it
  // written, and counted in `skipped`, instead of failing the archive.
  bool skip_parent_entries = false;
  // Tar archives only. A symbolic link is kept when its target is relative and, followed from
  // the link's folder through real folders only (no other link on the way), stays under the
  // destination; any other link is still refused. Links are made after every other entry.
  bool keep_inner_links = false;
  // The runtime's abort flag of the task that unpacks. Every reader watches it: between
  // entries and before every piece of content, the 7z reader's decode threads at every piece,
  // and the background writer, which drops what is queued. The call then ends with
  // aborted_text() within a piece's time; the files written so far stay, as after any other
  // failure.
  std::optional<runtime::AbortFlag> abort = std::nullopt;
};

// `declared` (0 or none: not declared) within `bounds`: the byte limit the smaller of the
// two, the entry limit the kind's.
ExtractOptions bounded_options(std::optional<std::uint64_t> declared, UnpackBounds bounds);

enum class ExtractFailure {
  open,           // the archive cannot be opened
  read,           // reading the archive failed
  damaged,        // the archive's headers or data do not hold together
  refused_entry,  // an entry is not accepted (its name, its kind, the archive's size)
  over_limit,     // the content passes the byte or the entry limit
  write,          // a file or folder under the destination cannot be made or written
  out_of_memory,  // memory ran out
  aborted,        // the caller's abort flag was raised
};

struct ExtractError {
  ExtractFailure kind = ExtractFailure::read;
  std::string text;

  ExtractError() = default;
  ExtractError(ExtractFailure failure_kind, std::string failure_text)
      : kind(failure_kind), text(std::move(failure_text)) {}
  // A failure that reached the caller from around the readers (the task that ran them)
  // rather than from them; it counts as a failed read.
  explicit ExtractError(std::string failure_text) : text(std::move(failure_text)) {}

  // Only where a caller means to drop the kind: an error that travels on keeps it.
  explicit operator std::string() const { return text; }
  friend bool operator==(const ExtractError& e, std::string_view text) { return e.text == text; }
  friend std::ostream& operator<<(std::ostream& out, const ExtractError& e) {
    return out << e.text;
  }
};

// "архив распаковывается больше заявленного размера ({limit} байт) — распаковка прервана".
std::string limit_exceeded_text(std::uint64_t limit);
// "архив распаковывается больше предела в {limit} байт — распаковка прервана": the bound
// was the caller's own, not a declared size.
std::string bound_exceeded_text(std::uint64_t limit);
// "в архиве больше {limit} записей — распаковка прервана".
std::string entry_limit_text(std::uint64_t limit);

// "unpacking aborted".
std::string aborted_text();

}  // namespace omra::archive
