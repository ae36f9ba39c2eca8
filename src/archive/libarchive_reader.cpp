#include "archive/libarchive_reader.hpp"

#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <locale.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "archive/libarchive_library.hpp"
#include "platform/file_io.hpp"
#include "platform/name_case.hpp"
#include "platform/system_error_text.hpp"
#include "runtime/thread_group.hpp"
#include "text/path_names.hpp"
#include "text/utf8_path.hpp"
#include "text/windows_names.hpp"

namespace omra::archive::detail {

namespace fs = std::filesystem;

namespace {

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

// libarchive's functions. Every use comes after `read_with_libarchive` has found the library
// loaded.
const LibarchiveLibrary& libarchive() { return *libarchive_library().value(); }

struct ReaderDeleter {
  void operator()(struct archive* a) const { libarchive().read_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReaderDeleter>;

std::string reader_error(struct archive* a, std::string_view fallback) {
  const char* text = libarchive().error_string(a);
  return text && *text ? std::string(text) : std::string(fallback);
}

// Writes file content on a thread of its own, so that decoding the next piece of the archive
// overlaps writing the last one; for a large client that halves the wall time of the
// system calls. Pieces are written, and files closed, in the order they are queued. After
// the first failed write or close everything else queued is dropped (files still closed),
// and the failure is what `drain` answers. When its thread cannot start, each job is done
// on the queuing thread as it is queued, with the same result.
//
// A file stays ours from `opened` until its queued close is done. An archive may name one
// file twice: the later entry must not cut the file short while writes of the earlier one
// are still queued, or they would land on the emptied file; `wait_closed` holds it back.
class BackgroundWriter {
 public:
  static constexpr std::size_t piece_size = 1 << 20;

  explicit BackgroundWriter(const Run& run) : run_(run) {
    for (int i = 0; i < 4; ++i) free_.push_back(std::make_unique_for_overwrite<char[]>(piece_size));
    threaded_ = thread_.start([this] { loop(); });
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
  // Takes over `fd`, which `opened` was told of.
  void close(int fd, const fs::path& path) { push(Job{fd, nullptr, 0, true, path}); }

  // `path` is open for writing until its close is done. Names are keyed as the game client's
  // file system tells them apart, where "A.txt" and "a.txt" are one file.
  void opened(const fs::path& path) {
    std::lock_guard lock(mutex_);
    ++open_[file_key(path)];
  }
  // Waits until no file of that name is open any more.
  void wait_closed(const fs::path& path) {
    const std::string key = file_key(path);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !open_.contains(key); });
  }

  // Waits until everything queued is done; the first failure, if any.
  std::optional<ExtractError> drain() {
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
    std::unique_lock lock(mutex_);
    if (!threaded_) {
      perform(lock, std::move(job));
      return;
    }
    jobs_.push_back(std::move(job));
    lock.unlock();
    changed_.notify_all();
  }

  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
      if (jobs_.empty()) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      perform(lock, std::move(job));
    }
  }

  // Does one job; `lock` is held on entry and on return, and let go while the job runs.
  void perform(std::unique_lock<std::mutex>& lock, Job job) {
    busy_ = true;
    // After a failure or the caller's abort, queued content is dropped; files still close.
    bool failed = failure_.has_value() || run_.aborted();
    lock.unlock();
    std::optional<ExtractError> error;
    if (job.close) {
      if (::close(job.fd) != 0 && !failed) error = os_error("cannot write", job.path, errno);
    } else if (!failed) {
      error = write_all(job);
    }
    lock.lock();
    if (error && !failure_) failure_ = std::move(error);
    if (job.close) {
      auto open = open_.find(file_key(job.path));
      if (open != open_.end() && --open->second == 0) open_.erase(open);
    }
    if (job.piece) free_.push_back(std::move(job.piece));
    busy_ = false;
    changed_.notify_all();
  }

  static std::string file_key(const fs::path& path) {
    return platform::name_case_key(text::path_to_utf8(path));
  }

  static std::optional<ExtractError> write_all(const Job& job) {
    auto written = platform::write_all(job.fd, std::string_view(job.piece.get(), job.size));
    if (!written) return os_error("cannot write", job.path, written.error());
    return std::nullopt;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  std::vector<std::unique_ptr<char[]>> free_;
  std::optional<ExtractError> failure_;
  std::map<std::string, std::size_t> open_;  // files opened and not yet closed, by key
  const Run& run_;
  bool busy_ = false;
  bool stopping_ = false;
  bool threaded_ = false;
  // Last: joined before anything its thread uses goes.
  runtime::ThreadGroup thread_;
};

std::expected<std::uint64_t, ExtractError> write_file(struct archive* a, const fs::path& path,
                                                      mode_t entry_mode, Run& run,
                                                      BackgroundWriter& writer) {
  mode_t mode = file_mode(entry_mode);
  writer.wait_closed(path);
  int fd = open_for_writing(path, mode, run);
  if (fd < 0) return std::unexpected(os_error("cannot create", path, errno));
  writer.opened(path);
  if (auto moded = set_file_mode(fd, mode); !moded) {
    writer.close(fd, path);
    return std::unexpected(os_error("cannot set mode of", path, moded.error()));
  }

  std::uint64_t total = 0;
  for (;;) {
    auto piece = writer.take();
    if (!piece) {
      writer.close(fd, path);
      return std::unexpected(writer.drain().value_or(
          ExtractError{ExtractFailure::write, "cannot write " + text::path_to_utf8(path)}));
    }
    la_ssize_t n = libarchive().read_data(a, piece.get(), BackgroundWriter::piece_size);
    auto size = static_cast<std::uint64_t>(n > 0 ? n : 0);
    std::optional<ExtractError> error;
    if (n < 0)
      error = ExtractError{ExtractFailure::damaged, reader_error(a, "cannot read archive data")};
    else if (run.aborted())
      error = ExtractError{ExtractFailure::aborted, aborted_text()};
    else if (run.max_bytes && size > *run.max_bytes - run.bytes)
      error = ExtractError{ExtractFailure::over_limit, limit_exceeded_text(*run.max_bytes)};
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

constexpr std::string_view parent_component = "`..` component";

// One xz stream, decoded by us and handed to libarchive as plain tar: libarchive's own xz
// filter reads on into concatenated streams and fails on anything else after the first one,
// while a tar.xz is complete once its single stream ends.
class SingleXzStream {
 public:
  explicit SingleXzStream(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  // Bytes held by the caller, read in place; they must outlive the stream.
  explicit SingleXzStream(std::string_view bytes) : input_ended_(true) {
    stream_.next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
    stream_.avail_in = bytes.size();
  }
  ~SingleXzStream() { lzma_end(&stream_); }
  SingleXzStream(const SingleXzStream&) = delete;
  SingleXzStream& operator=(const SingleXzStream&) = delete;

  bool start() { return lzma_stream_decoder(&stream_, UINT64_MAX, 0) == LZMA_OK; }
  // What the last failed read was: of the file, or of what it holds.
  ExtractFailure failure() const { return failure_; }

  static la_ssize_t read(struct archive* a, void* self, const void** buffer) {
    return static_cast<SingleXzStream*>(self)->next(a, buffer);
  }

 private:
  static const char* lzma_text(lzma_ret ret) {
    switch (ret) {
      case LZMA_MEM_ERROR:
        return "Lzma library error: Cannot allocate memory";
      case LZMA_FORMAT_ERROR:
        return "Lzma library error: format not recognized";
      case LZMA_OPTIONS_ERROR:
        return "Lzma library error: Invalid options";
      case LZMA_DATA_ERROR:
        return "Lzma library error: Corrupted input data";
      case LZMA_BUF_ERROR:
        return "Lzma library error: Truncated input data";
      default:
        return "Lzma decompression failed";
    }
  }

  la_ssize_t next(struct archive* a, const void** buffer) {
    *buffer = out_.data();
    if (finished_) return 0;
    stream_.next_out = reinterpret_cast<std::uint8_t*>(out_.data());
    stream_.avail_out = out_.size();
    while (stream_.avail_out > 0) {
      if (stream_.avail_in == 0 && !input_ended_) {
        auto n = platform::read_some(fd_.get(), in_);
        if (!n) {
          failure_ = ExtractFailure::read;
          libarchive().set_error(a, n.error().value(), "%s",
                                 platform::system_error_text(n.error()).c_str());
          return ARCHIVE_FATAL;
        }
        input_ended_ = *n == 0;
        stream_.next_in = reinterpret_cast<const std::uint8_t*>(in_.data());
        stream_.avail_in = *n;
      }
      lzma_ret ret = lzma_code(&stream_, input_ended_ ? LZMA_FINISH : LZMA_RUN);
      if (ret == LZMA_STREAM_END) {
        finished_ = true;
        break;
      }
      if (ret != LZMA_OK) {
        libarchive().set_error(a, EILSEQ, "%s", lzma_text(ret));
        return ARCHIVE_FATAL;
      }
    }
    return static_cast<la_ssize_t>(out_.size() - stream_.avail_out);
  }

  platform::UniqueFd fd_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  std::vector<char> in_ = std::vector<char>(64 * 1024);
  std::vector<char> out_ = std::vector<char>(256 * 1024);
  bool input_ended_ = false;
  bool finished_ = false;
  ExtractFailure failure_ = ExtractFailure::damaged;
};

// The xz stream of `archive`, ready to be read. Content that is not xz (a plain tar as well)
// fails at the first read, with the decoder's text.
std::expected<std::unique_ptr<SingleXzStream>, ExtractError> open_xz(const ArchiveInput& archive) {
  std::unique_ptr<SingleXzStream> stream;
  if (archive.bytes) {
    stream = std::make_unique<SingleXzStream>(*archive.bytes);
  } else {
    auto fd = platform::open_for_reading(archive.file);
    if (!fd)
      return std::unexpected(
          os_error("cannot open", archive.file, fd.error(), ExtractFailure::open));
    stream = std::make_unique<SingleXzStream>(std::move(*fd));
  }
  if (!stream->start()) return std::unexpected(out_of_memory());
  return stream;
}

// A link kept until every other entry is written, so that no entry is ever written through
// it and the check below sees all of the archive's links at once.
struct PendingLink {
  std::string name;
  std::vector<std::string> parts;
  std::string target;
  // The folders the target passes through, under the destination; each must be a real one.
  std::vector<std::string> passes;
};

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out.push_back('/');
    out += parts[i];
  }
  return out;
}

// Follows `target` by its text from the folder of the link named by `parts`; false when it is
// absolute, names anything Windows would not, or climbs above the destination. A '\' is
// refused outright: Linux reads it as part of a name, Windows as a separator.
bool follow_link_target(PendingLink& link) {
  std::string_view target = link.target;
  if (target.empty() || target.front() == '/') return false;
  for (char c : target) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == ':' || u < 0x20 || u == 0x7f) return false;
  }
  std::vector<std::string> at(link.parts.begin(), link.parts.end() - 1);
  bool pushed_last = false;
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    std::string_view part = target.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    // Whatever was reached last is now passed through, to go up from it or down into it.
    if (pushed_last) link.passes.push_back(joined(at, at.size()));
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      pushed_last = false;
      continue;
    }
    if (text::windows_name_problem(part)) return false;
    at.emplace_back(part);
    pushed_last = true;
  }
  return true;
}

bool is_link_on_disk(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::symlink;
}

// Makes the archive's links once every target is known to pass through no other link, in the
// archive or already on disk. Something other than a folder at a link's place is replaced.
std::expected<void, ExtractError> make_links(const fs::path& root,
                                             const std::vector<PendingLink>& links) {
  // The game client's file system finds "a/L" when "a/l" is asked for: a target passes through
  // a link of the archive whatever the letter case it names it with.
  std::set<std::string> places;
  for (const auto& link : links)
    places.insert(platform::name_case_key(joined(link.parts, link.parts.size())));
  for (const auto& link : links) {
    for (const auto& pass : link.passes) {
      if (places.contains(platform::name_case_key(pass)) ||
          (!pass.empty() && is_link_on_disk(root / text::path_from_utf8(pass))))
        return std::unexpected(refusal(link.name, "symbolic link"));
    }
  }
  for (const auto& link : links) {
    fs::path place = root;
    for (const auto& part : link.parts) place /= text::path_from_utf8(part);
    std::error_code ec;
    auto existing = fs::symlink_status(place, ec).type();
    if (existing != fs::file_type::not_found && existing != fs::file_type::directory)
      fs::remove(place, ec);
    fs::create_symlink(text::path_from_utf8(link.target), place, ec);
    if (ec) return std::unexpected(os_error("cannot create link", place, ec));
  }
  return {};
}

void enable_format(struct archive* a, Format format) {
  switch (format) {
    case Format::seven_zip:
      libarchive().read_support_format_7zip(a);
      break;
    case Format::tar_xz:
      libarchive().read_support_format_tar(a);
      libarchive().read_support_filter_xz(a);
      break;
    case Format::tar_gz:
      libarchive().read_support_format_tar(a);
      libarchive().read_support_filter_gzip(a);
      break;
  }
}

// The reader and, for a tar.xz, the xz stream it reads through; the reader holds a pointer to
// the stream, so it is declared after it and freed first.
struct OpenedReader {
  std::unique_ptr<SingleXzStream> xz;
  Reader reader;
};

std::expected<OpenedReader, ExtractError> open_reader(const ArchiveInput& input, Format format) {
  OpenedReader opened_reader{nullptr, Reader(libarchive().read_new())};
  if (!opened_reader.reader) return std::unexpected(out_of_memory());
  struct archive* a = opened_reader.reader.get();
  // Only a tar.xz is read from memory (through our own xz stream).
  if (input.bytes && format != Format::tar_xz)
    return std::unexpected(ExtractError{ExtractFailure::open, "cannot open archive"});
  const fs::path& archive = input.file;
  if (format == Format::tar_xz) {
    auto opened = open_xz(input);
    if (!opened) return std::unexpected(opened.error());
    opened_reader.xz = std::move(*opened);
  }
  int opened = ARCHIVE_OK;
  if (opened_reader.xz) {
    libarchive().read_support_format_tar(a);
    opened =
        libarchive().read_open(a, opened_reader.xz.get(), nullptr, &SingleXzStream::read, nullptr);
  } else {
    enable_format(a, format);
#ifdef _WIN32
    opened = libarchive().read_open_filename_w(a, archive.c_str(), 1 << 20);
#else
    opened = libarchive().read_open_filename(a, archive.c_str(), 1 << 20);
#endif
  }
  // Through the xz stream the archive file is already open: what fails here is its first read,
  // the decoding or the first header.
  if (opened != ARCHIVE_OK)
    return std::unexpected(
        ExtractError{opened_reader.xz ? opened_reader.xz->failure() : ExtractFailure::open,
                     reader_error(a, "cannot open archive")});
  return opened_reader;
}

// The entry's name as UTF-8; refused when it cannot be read as text.
std::expected<std::string, ExtractError> entry_name(struct archive_entry* entry,
                                                    std::uint64_t index) {
  const char* raw = libarchive().entry_pathname_utf8(entry);
#ifdef _WIN32
  // libarchive for Windows keeps the UTF-16 names of 7z archives as they are and makes UTF-8
  // of them only through the system's code page, which fails for a Cyrillic name under any
  // other: the wide form is the name itself.
  if (!raw) {
    if (const wchar_t* wide = libarchive().entry_pathname_w(entry))
      return text::path_to_utf8(fs::path(std::wstring(wide)));
  }
#endif
  if (!raw) raw = libarchive().entry_pathname(entry);
  if (!raw)
    return std::unexpected(ExtractError{
        ExtractFailure::refused_entry,
        "refused archive entry #" + std::to_string(index) + ": its name cannot be read as text"});
  return std::string(raw);
}

// What every entry of one archive is read with.
struct EntryContext {
  struct archive* a;
  const fs::path& root;
  const ExtractOptions& options;
  bool tar;
  Run& run;
  BackgroundWriter& writer;
  std::vector<PendingLink>& links;
  ExtractStats& stats;
};

// A regular file's content, written under its parent folder.
std::expected<void, ExtractError> write_entry_file(EntryContext& c, struct archive_entry* entry,
                                                   const std::vector<std::string>& parts) {
  auto parent = make_parents(c.root, parts, parts.size() - 1, c.run);
  if (!parent) return std::unexpected(parent.error());
  auto written = write_file(c.a, *parent / text::path_from_utf8(parts.back()),
                            libarchive().entry_perm(entry), c.run, c.writer);
  if (!written) {
    // A failed write found meanwhile explains the failure better than what followed it.
    auto write_failure = c.writer.drain();
    if (written.error().kind == ExtractFailure::over_limit) c.run.undo();
    return std::unexpected(write_failure.value_or(written.error()));
  }
  ++c.stats.files;
  c.stats.bytes += *written;
  return {};
}

// One entry: its name and kind checked, then a folder made, a link kept for the end, or a
// file written.
std::expected<void, ExtractError> read_entry(EntryContext& c, struct archive_entry* entry,
                                             std::string_view name) {
  // Where entries that climb out are skipped, a name is read as the platform's tar reader
  // reads it: its root dropped, and a ".." that stays inside taken back.
  const bool as_tar_reader = c.tar && c.options.skip_parent_entries;
  auto parts = text::relative_path_parts(
      name, as_tar_reader ? text::PathUse::tar_entry : text::PathUse::archive_entry);
  if (!parts && as_tar_reader && parts.error() == parent_component) {
    ++c.stats.skipped;
    return {};
  }
  if (!parts) return std::unexpected(refusal(name, parts.error()));

  if (libarchive().entry_hardlink(entry)) return std::unexpected(refusal(name, "hard link"));
  mode_t type = libarchive().entry_filetype(entry);
  if (type == AE_IFLNK || libarchive().entry_symlink(entry)) {
    const char* target = libarchive().entry_symlink_utf8(entry);
    if (!c.tar || !c.options.keep_inner_links || parts->empty() || !target)
      return std::unexpected(refusal(name, "symbolic link"));
    PendingLink link{std::string(name), *parts, target, {}};
    if (!follow_link_target(link)) return std::unexpected(refusal(name, "symbolic link"));
    if (auto parent = make_parents(c.root, *parts, parts->size() - 1, c.run); !parent)
      return std::unexpected(parent.error());
    c.links.push_back(std::move(link));
    return {};
  }
  if (type != AE_IFREG && type != AE_IFDIR)
    return std::unexpected(refusal(name, "device or special file"));

  if (type == AE_IFDIR) {
    if (auto dir = make_parents(c.root, *parts, parts->size(), c.run); !dir)
      return std::unexpected(dir.error());
    ++c.stats.folders;
    return {};
  }
  if (parts->empty()) return std::unexpected(refusal(name, "names no file"));
  return write_entry_file(c, entry, *parts);
}

}  // namespace

std::expected<ExtractStats, ExtractError> read_with_libarchive(const ArchiveInput& archive,
                                                               const fs::path& root, Format format,
                                                               const ExtractOptions& options,
                                                               Run& run) {
  if (auto library = libarchive_library(); !library)
    return std::unexpected(ExtractError{ExtractFailure::open, library.error()});
  [[maybe_unused]] Utf8ThreadLocale locale;  // no-op on Windows
  auto opened = open_reader(archive, format);
  if (!opened) return std::unexpected(opened.error());
  struct archive* a = opened->reader.get();
  const bool tar = format != Format::seven_zip;
  std::vector<PendingLink> links;

  BackgroundWriter writer(run);

  ExtractStats stats;
  EntryContext context{a, root, options, tar, run, writer, links, stats};
  for (std::uint64_t index = 0;; ++index) {
    struct archive_entry* entry = nullptr;
    int r = libarchive().read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN)
      return std::unexpected(
          ExtractError{ExtractFailure::damaged, reader_error(a, "cannot read archive entry")});
    if (run.aborted()) {
      if (auto failure = writer.drain()) return std::unexpected(*failure);
      return std::unexpected(ExtractError{ExtractFailure::aborted, aborted_text()});
    }
    if (run.max_entries && index >= *run.max_entries) {
      auto failure = writer.drain();
      run.undo();
      if (failure) return std::unexpected(*failure);
      return std::unexpected(
          ExtractError{ExtractFailure::over_limit, entry_limit_text(*run.max_entries)});
    }
    auto name = entry_name(entry, index);
    if (!name) return std::unexpected(name.error());
    if (auto read = read_entry(context, entry, *name); !read) return std::unexpected(read.error());
  }
  if (auto failure = writer.drain()) return std::unexpected(*failure);
  if (libarchive().read_close(a) != ARCHIVE_OK)
    return std::unexpected(
        ExtractError{ExtractFailure::damaged, reader_error(a, "cannot close archive")});
  if (auto made = make_links(root, links); !made) return std::unexpected(made.error());
  stats.links = links.size();
  return stats;
}

}  // namespace omra::archive::detail
