// The libarchive functions the general archive reader calls, taken from the library once.
//
// On Linux libarchive is the system's shared library and is loaded with the first archive it
// reads, not with the executable (see `net/curl_library.hpp` for why). Where it is linked into
// the executable (Windows) the table holds its functions as linked.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <expected>
#include <string>

namespace omra::archive {

#ifdef _WIN32
#define OMRA_LIBARCHIVE_OWN_SYSTEM_FUNCTIONS(X) X(read_open_filename_w) X(entry_pathname_w)
#else
#define OMRA_LIBARCHIVE_OWN_SYSTEM_FUNCTIONS(X) X(read_open_filename)
#endif

// clang-format off
#define OMRA_LIBARCHIVE_FUNCTIONS(X)                                                             \
  X(read_new) X(read_free) X(read_close) X(read_open) X(read_next_header) X(read_data)           \
  X(read_support_format_7zip) X(read_support_format_tar) X(read_support_filter_xz)               \
  X(read_support_filter_gzip) X(error_string) X(set_error) X(entry_pathname)                     \
  X(entry_pathname_utf8) X(entry_perm) X(entry_hardlink) X(entry_filetype)                       \
  X(entry_symlink) X(entry_symlink_utf8) OMRA_LIBARCHIVE_OWN_SYSTEM_FUNCTIONS(X)
// clang-format on

// `libarchive.read_new()` calls `archive_read_new()`, and so on.
struct LibarchiveLibrary {
#define OMRA_LIBARCHIVE_FIELD(name) decltype(&archive_##name) name = nullptr;
  OMRA_LIBARCHIVE_FUNCTIONS(OMRA_LIBARCHIVE_FIELD)
#undef OMRA_LIBARCHIVE_FIELD
};

// The library, loaded on the first call; why not, when it cannot be loaded or lacks a
// function. Safe from any thread.
std::expected<const LibarchiveLibrary*, std::string> libarchive_library();

}  // namespace omra::archive
