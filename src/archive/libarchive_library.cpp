/*
 * Fills the table of libarchive functions, by name from the shared library or from the linked
 * addresses, and hands out one table made once. Both ways expand the same function list.
 */
#include "archive/libarchive_library.hpp"

#include "platform/shared_library.hpp"

namespace omra::archive {

namespace {

std::expected<LibarchiveLibrary, std::string> load_libarchive() {
  LibarchiveLibrary libarchive;
#ifdef OMRA_LOAD_LIBARCHIVE_ON_FIRST_USE
  auto library = platform::SharedLibrary::open("libarchive.so.13");
  if (!library) return std::unexpected("cannot load the archive library: " + library.error());
// For read_new this looks up "archive_read_new". The first name not found ends the load, so a
// partly filled table is not returned.
#define OMRA_LIBARCHIVE_TAKE(name)                       \
  if (!library->take("archive_" #name, libarchive.name)) \
    return std::unexpected(std::string("the archive library has no archive_" #name));
  OMRA_LIBARCHIVE_FUNCTIONS(OMRA_LIBARCHIVE_TAKE)
#undef OMRA_LIBARCHIVE_TAKE
#else
#define OMRA_LIBARCHIVE_TAKE(name) libarchive.name = &archive_##name;
  OMRA_LIBARCHIVE_FUNCTIONS(OMRA_LIBARCHIVE_TAKE)
#undef OMRA_LIBARCHIVE_TAKE
#endif
  return libarchive;
}

}  // namespace

std::expected<const LibarchiveLibrary*, std::string> libarchive_library() {
  return platform::made_once<LibarchiveLibrary, &load_libarchive>();
}

}  // namespace omra::archive
