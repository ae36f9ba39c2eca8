#include "archive/safe_extract.hpp"

#include <new>
#include <system_error>

#include "archive/extract_steps.hpp"
#include "archive/libarchive_reader.hpp"
#include "archive/seven_zip/seven_zip_plan.hpp"
#include "archive/seven_zip/seven_zip_unpack.hpp"
#include "platform/system_error_text.hpp"

namespace omra::archive {

namespace fs = std::filesystem;

namespace {

std::expected<ExtractStats, ExtractError> read_under(const detail::ArchiveInput& archive,
                                                     const fs::path& root, Format format,
                                                     const ExtractOptions& options) {
  detail::Run run;
  run.max_bytes = options.max_bytes;
  run.max_entries = options.max_entries;
  run.track = options.max_bytes.has_value() || options.max_entries.has_value();
  if (options.abort) run.abort = &*options.abort;
  // Our own reader takes the 7z shapes it knows and decodes them on several threads; any
  // other shape goes to libarchive, and an archive that lists more than any client holds to
  // neither.
  if (format == Format::seven_zip && !archive.bytes) {
    auto plan = detail::plan_seven_zip(archive.file, options.max_bytes);
    if (plan) return detail::unpack_seven_zip(*plan, archive.file, root, run);
    if (plan.error().refusal) return std::unexpected(std::move(*plan.error().refusal));
  }
  return detail::read_with_libarchive(archive, root, format, options, run);
}

std::expected<ExtractStats, ExtractError> extract_under(const detail::ArchiveInput& archive,
                                                        const fs::path& root, Format format,
                                                        const ExtractOptions& options) {
  auto r = read_under(archive, root, format, options);
  // The readers word a passed byte limit as the declared size; a bound of the caller's own
  // is said as such.
  if (!r && !options.max_bytes_declared && options.max_bytes &&
      r.error() == limit_exceeded_text(*options.max_bytes))
    r.error().text = bound_exceeded_text(*options.max_bytes);
  return r;
}

std::expected<ExtractStats, ExtractError> extract_from(const detail::ArchiveInput& archive,
                                                       const fs::path& destination, Format format,
                                                       const ExtractOptions& options) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (!ec) {
    fs::path root = fs::canonical(destination, ec);
    if (!ec) {
      // Memory that runs out anywhere in the readers ends the call with its own kind; no
      // exception leaves the module.
      try {
        return extract_under(archive, root, format, options);
      } catch (const std::bad_alloc&) {
        return std::unexpected(detail::out_of_memory());
      }
    }
  }
  return std::unexpected(ExtractError{ExtractFailure::write, platform::system_error_text(ec)});
}

}  // namespace

std::expected<ExtractStats, ExtractError> extract_archive(const fs::path& archive,
                                                          const fs::path& destination,
                                                          Format format,
                                                          const ExtractOptions& options) {
  return extract_from(detail::ArchiveInput{archive, std::nullopt}, destination, format, options);
}

std::expected<ExtractStats, ExtractError> extract_tar_xz_bytes(std::string_view bytes,
                                                               const fs::path& destination,
                                                               const ExtractOptions& options) {
  return extract_from(detail::ArchiveInput{{}, bytes}, destination, Format::tar_xz, options);
}

}  // namespace omra::archive
