#include "archive/safe_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <locale.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "archive/extract_steps.hpp"
#include "archive/seven_zip_plan.hpp"
#include "archive/seven_zip_unpack.hpp"
#include "platform/file_io.hpp"
#include "platform/system_error_text.hpp"
#include "text/path_names.hpp"
#include "text/utf8_path.hpp"

namespace omra::archive {

namespace fs = std::filesystem;

using detail::make_parents;
using detail::os_error;
using detail::refused;
using detail::Run;

namespace {

using detail::file_mode;
using detail::open_for_writing;

// libarchive converts entry names through the thread's locale; in the C locale a name that
// is not ASCII comes back empty. A UTF-8 locale for this thread alone leaves the rest of the
// process as it is.
#ifdef _WIN32
// On Windows libarchive keeps the names in UTF-16 and converts them to UTF-8 itself; the
// locale takes no part.
class Utf8ThreadLocale {};
#else
class Utf8ThreadLocale {
 public:
  Utf8ThreadLocale() {
    utf8_ = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8_ != static_cast<locale_t>(0)) previous_ = uselocale(utf8_);
  }
  ~Utf8ThreadLocale() {
    if (utf8_ == static_cast<locale_t>(0)) return;
    uselocale(previous_);
    freelocale(utf8_);
  }
  Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
  Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;

 private:
  locale_t utf8_ = static_cast<locale_t>(0);
  locale_t previous_ = static_cast<locale_t>(0);
};
#endif

struct ReaderDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReaderDeleter>;

std::string reader_error(struct archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return text && *text ? std::string(text) : std::string(fallback);
}

// Writes file content on a thread of its own, so that decoding the next piece of the archive
// overlaps writing the last one; for a large client that halves the wall time of the
// system calls. Pieces are written, and files closed, in the order they are queued. After
// the first failed write or close everything else queued is dropped (files still closed),
// and the failure is what `drain` answers.
class BackgroundWriter {
 public:
  static constexpr std::size_t piece_size = 1 << 20;

  BackgroundWriter() {
    for (int i = 0; i < 4; ++i) free_.push_back(std::make_unique_for_overwrite<char[]>(piece_size));
    thread_ = std::thread([this] { loop(); });
  }
  ~BackgroundWriter() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // A free piece, once one is back; nothing once a write has failed.
  std::unique_ptr<char[]> take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !free_.empty() || failure_; });
    if (failure_) return nullptr;
    auto piece = std::move(free_.back());
    free_.pop_back();
    return piece;
  }
  void give_back(std::unique_ptr<char[]> piece) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(std::move(piece));
    }
    changed_.notify_all();
  }
  void write(int fd, std::unique_ptr<char[]> piece, std::size_t size, const fs::path& path) {
    push(Job{fd, std::move(piece), size, false, path});
  }
  // Takes over `fd`.
  void close(int fd, const fs::path& path) { push(Job{fd, nullptr, 0, true, path}); }

  // Waits until everything queued is done; the first failure, if any.
  std::optional<std::string> drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return jobs_.empty() && !busy_; });
    return failure_;
  }

 private:
  struct Job {
    int fd;
    std::unique_ptr<char[]> piece;
    std::size_t size;
    bool close;
    fs::path path;
  };

  void push(Job job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
  }

  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
      if (jobs_.empty()) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
      bool failed = failure_.has_value();
      lock.unlock();
      std::optional<std::string> error;
      if (job.close) {
        if (::close(job.fd) != 0 && !failed) error = os_error("cannot write", job.path, errno);
      } else if (!failed) {
        error = write_all(job);
      }
      lock.lock();
      if (error && !failure_) failure_ = std::move(error);
      if (job.piece) free_.push_back(std::move(job.piece));
      busy_ = false;
      changed_.notify_all();
    }
  }

  static std::optional<std::string> write_all(const Job& job) {
    auto written = platform::write_all(job.fd, std::string_view(job.piece.get(), job.size));
    if (!written) return os_error("cannot write", job.path, written.error().value());
    return std::nullopt;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  std::vector<std::unique_ptr<char[]>> free_;
  std::optional<std::string> failure_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// The error that says the run passed its limit; `limit_hit` tells it from the others.
struct WriteError {
  std::string text;
  bool limit_hit = false;
};

std::expected<std::uint64_t, WriteError> write_file(struct archive* a, const fs::path& path,
                                                    mode_t entry_mode, Run& run,
                                                    BackgroundWriter& writer) {
  mode_t mode = file_mode(entry_mode);
  int fd = open_for_writing(path, mode, run);
  if (fd < 0) return std::unexpected(WriteError{os_error("cannot create", path, errno)});
#ifndef _WIN32
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    writer.close(fd, path);
    return std::unexpected(WriteError{os_error("cannot set mode of", path, err)});
  }
#endif

  std::uint64_t total = 0;
  for (;;) {
    auto piece = writer.take();
    if (!piece) {
      writer.close(fd, path);
      return std::unexpected(
          WriteError{writer.drain().value_or("cannot write " + text::path_to_utf8(path))});
    }
    la_ssize_t n = archive_read_data(a, piece.get(), BackgroundWriter::piece_size);
    auto size = static_cast<std::uint64_t>(n > 0 ? n : 0);
    std::optional<WriteError> error;
    if (n < 0)
      error = WriteError{reader_error(a, "cannot read archive data")};
    else if (run.max_bytes && size > *run.max_bytes - run.bytes)
      error = WriteError{limit_exceeded_text(*run.max_bytes), true};
    if (n <= 0 || error) {
      writer.give_back(std::move(piece));
      writer.close(fd, path);
      if (error) return std::unexpected(std::move(*error));
      return total;
    }
    writer.write(fd, std::move(piece), static_cast<std::size_t>(n), path);
    total += size;
    run.bytes += size;
  }
}

void enable_format(struct archive* a, Format format) {
  switch (format) {
    case Format::seven_zip:
      archive_read_support_format_7zip(a);
      break;
    case Format::tar_xz:
      archive_read_support_format_tar(a);
      archive_read_support_filter_xz(a);
      break;
    case Format::tar_gz:
      archive_read_support_format_tar(a);
      archive_read_support_filter_gzip(a);
      break;
  }
}

}  // namespace

std::expected<std::vector<std::string>, std::string> check_entry_name(std::string_view name) {
  return text::relative_path_parts(name, text::PathUse::archive_entry);
}

std::expected<ExtractStats, std::string> extract_archive(const fs::path& archive,
                                                         const fs::path& destination, Format format,
                                                         const ExtractOptions& options) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(platform::system_error_text(ec));
  fs::path root = fs::canonical(destination, ec);
  if (ec) return std::unexpected(platform::system_error_text(ec));

  // Our own reader takes the 7z shapes it knows and decodes them on several threads; any
  // other shape goes to libarchive.
  if (format == Format::seven_zip) {
    Run own_run;
    own_run.max_bytes = options.max_bytes;
    own_run.track = options.max_bytes.has_value();
    auto plan = detail::plan_seven_zip(archive);
    if (plan) {
      auto own = detail::unpack_seven_zip(*plan, archive, root, own_run);
      if (!own) return std::unexpected(own.error().text);
      return *own;
    }
    if (plan.error().refusal) return std::unexpected(plan.error().refusal->text);
  }

  [[maybe_unused]] Utf8ThreadLocale locale;  // no-op on Windows
  Reader reader(archive_read_new());
  if (!reader) return std::unexpected(std::string("cannot allocate archive reader"));
  struct archive* a = reader.get();
  enable_format(a, format);
#ifdef _WIN32
  if (archive_read_open_filename_w(a, archive.c_str(), 1 << 20) != ARCHIVE_OK)
#else
  if (archive_read_open_filename(a, archive.c_str(), 1 << 20) != ARCHIVE_OK)
#endif
    return std::unexpected(reader_error(a, "cannot open archive"));

  Run run;
  run.max_bytes = options.max_bytes;
  run.track = options.max_bytes.has_value();
  BackgroundWriter writer;

  ExtractStats stats;
  for (std::uint64_t index = 0;; ++index) {
    struct archive_entry* entry = nullptr;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return std::unexpected(reader_error(a, "cannot read archive entry"));

    const char* raw = archive_entry_pathname_utf8(entry);
#ifdef _WIN32
    // libarchive for Windows keeps the UTF-16 names of 7z archives as they are and makes UTF-8
    // of them only through the system's code page, which fails for a Cyrillic name under any
    // other: the wide form is the name itself.
    std::string from_wide;
    if (!raw) {
      if (const wchar_t* wide = archive_entry_pathname_w(entry)) {
        from_wide = text::path_to_utf8(fs::path(std::wstring(wide)));
        raw = from_wide.c_str();
      }
    }
#endif
    if (!raw) raw = archive_entry_pathname(entry);
    if (!raw)
      return std::unexpected("refused archive entry #" + std::to_string(index) +
                             ": its name cannot be read as text");
    std::string_view name(raw);

    auto parts = check_entry_name(name);
    if (!parts) return std::unexpected(refused(name, parts.error()));

    if (archive_entry_hardlink(entry)) return std::unexpected(refused(name, "hard link"));
    mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK || archive_entry_symlink(entry))
      return std::unexpected(refused(name, "symbolic link"));
    if (type != AE_IFREG && type != AE_IFDIR)
      return std::unexpected(refused(name, "device or special file"));

    if (type == AE_IFDIR) {
      if (auto dir = make_parents(root, *parts, parts->size(), run); !dir)
        return std::unexpected(dir.error());
      ++stats.folders;
      continue;
    }
    if (parts->empty()) return std::unexpected(refused(name, "names no file"));
    auto parent = make_parents(root, *parts, parts->size() - 1, run);
    if (!parent) return std::unexpected(parent.error());
    auto written = write_file(a, *parent / text::path_from_utf8(parts->back()),
                              archive_entry_perm(entry), run, writer);
    if (!written) {
      // A failed write found meanwhile explains the failure better than what followed it.
      auto write_failure = writer.drain();
      if (written.error().limit_hit) run.undo();
      return std::unexpected(write_failure.value_or(written.error().text));
    }
    ++stats.files;
    stats.bytes += *written;
  }
  if (auto failure = writer.drain()) return std::unexpected(*failure);
  if (archive_read_close(a) != ARCHIVE_OK)
    return std::unexpected(reader_error(a, "cannot close archive"));
  return stats;
}

}  // namespace omra::archive
