#include "archive/seven_zip/seven_zip_unpack.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <new>
#include <span>
#include <thread>
#include <utility>

#include "archive/seven_zip/raw_decoder.hpp"
#include "platform/file_io.hpp"
#include "runtime/thread_group.hpp"
#include "text/path_names.hpp"
#include "text/utf8_path.hpp"

namespace omra::archive::detail {

namespace fs = std::filesystem;

namespace {

constexpr unsigned max_threads = 8;
// What the dictionaries of all threads together may take.
constexpr std::uint64_t dictionary_budget = std::uint64_t{1} << 30;

// A file entry that was created and takes bytes.
struct Target {
  std::size_t entry = 0;
  fs::path path;
  platform::FileIdentity identity;
  // False when a later entry of the archive names the same file: as on the general path,
  // the last one's bytes are what the file keeps.
  bool write = true;
};

// The part of one file that one task decoded, with its CRC.
struct Piece {
  std::size_t target;
  std::uint32_t crc;
  std::uint64_t length;
};

// A file's place in its folder's unpacked stream.
struct Span {
  std::uint64_t offset;
  std::uint64_t size;
  std::size_t target;
};

// The dictionary one task's decoder takes.
std::uint64_t dictionary_need(const Task& t) {
  std::uint64_t declared = 0;
  if (t.range.method == Method::lzma2) {
    declared = lzma2_dictionary_size(t.range.properties[0]).value_or(0);
  } else if (t.range.method == Method::lzma) {
    for (int i = 0; i < 4; ++i)
      declared |= std::uint64_t{t.range.properties[static_cast<std::size_t>(1 + i)]} << (8 * i);
  }
  return dictionary_for(declared, t.range).value_or(max_dictionary);
}

// Runs the tasks on up to `threads` threads (the calling one among them); the first failure
// in archive order wins and stops the others at their next piece.
class Decoding {
 public:
  Decoding(int fd, const fs::path& archive, const SevenZipLayout& layout,
           const std::vector<Target>& targets, std::vector<std::vector<Span>> spans,
           const std::vector<Task>& tasks, const Run& run)
      : run_(run),
        fd_(fd),
        archive_(archive),
        layout_(layout),
        targets_(targets),
        spans_(std::move(spans)),
        tasks_(tasks),
        pieces_(tasks.size()) {}

  // The first failure, if any.
  std::optional<ExtractError> run(unsigned threads) {
    // Fewer threads give the same result.
    runtime::run_on_threads(threads, [this] { work(); });
    if (failure_) return failure_->second;
    return std::nullopt;
  }

  const std::vector<std::vector<Piece>>& pieces() const { return pieces_; }

 private:
  struct Worker {
    std::optional<DecodeWorkspace> workspace;
    platform::UniqueFd file;
    std::size_t file_target = static_cast<std::size_t>(-1);
  };

  void fail(std::size_t order, ExtractError error) {
    std::lock_guard lock(mutex_);
    if (!failure_ || order < failure_->first) failure_ = {order, std::move(error)};
    stop_.store(true, std::memory_order_relaxed);
  }

  // True once the run is to end: a failure elsewhere, or the caller's abort.
  bool stopping(std::size_t order) {
    if (stop_.load(std::memory_order_relaxed)) return true;
    if (!run_.aborted()) return false;
    fail(order, {ExtractFailure::aborted, aborted_text()});
    return true;
  }

  void work() {
    Worker worker;
    try {
      worker.workspace.emplace();
    } catch (const std::bad_alloc&) {
      fail(0, out_of_memory());
      return;
    }
    for (;;) {
      std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
      if (index >= tasks_.size() || stopping(index)) break;
      try {
        run_task(worker, index);
      } catch (const std::bad_alloc&) {
        fail(index, out_of_memory());
      } catch (const std::exception& e) {
        fail(index, {ExtractFailure::read, std::string("cannot unpack the archive: ") + e.what()});
      }
    }
    if (worker.file) {
      auto closed = worker.file.close();
      if (!closed)
        fail(tasks_.size(),
             os_error("cannot write", targets_[worker.file_target].path, closed.error()));
    }
  }

  // The entry whose bytes are at `pos` of `folder`, or the next one after it.
  std::string name_at(std::size_t folder, std::uint64_t pos) const {
    const auto& spans = spans_[folder];
    auto it = std::upper_bound(spans.begin(), spans.end(), pos, [](std::uint64_t p, const Span& s) {
      return p < s.offset + s.size;
    });
    if (it == spans.end()) return "folder #" + std::to_string(folder);
    std::string out = shown(layout_.entries[targets_[it->target].entry].name);
    out.insert(out.begin(), '`');
    out.push_back('`');
    return out;
  }

  bool select_file(Worker& worker, std::size_t target, std::size_t order) {
    if (worker.file_target == target && worker.file) return true;
    if (worker.file) {
      auto closed = worker.file.close();
      if (!closed) {
        fail(order, os_error("cannot write", targets_[worker.file_target].path, closed.error()));
        return false;
      }
    }
    const Target& t = targets_[target];
    worker.file_target = target;
    auto opened = platform::open_existing_for_writing(t.path);
    if (!opened) {
      fail(order, os_error("cannot write", t.path, opened.error()));
      return false;
    }
    worker.file = std::move(*opened);
    auto identity = platform::file_identity(worker.file.get());
    if (!identity || *identity != t.identity) {
      worker.file.reset();
      fail(order, {ExtractFailure::write, "cannot write " + text::path_to_utf8(t.path) +
                                              ": the file was replaced while unpacking"});
      return false;
    }
    return true;
  }

  void run_task(Worker& worker, std::size_t index) {
    const Task& task = tasks_[index];
    const auto& spans = spans_[task.folder];
    auto& pieces = pieces_[index];
    std::uint64_t pos = task.unpacked_offset;
    auto span =
        std::upper_bound(spans.begin(), spans.end(), pos,
                         [](std::uint64_t p, const Span& s) { return p < s.offset + s.size; });
    bool write_failed = false;
    auto sink = [&](const std::uint8_t* data, std::size_t n) {
      while (n > 0) {
        while (span != spans.end() && pos >= span->offset + span->size) ++span;
        if (span == spans.end()) return false;  // nothing more of this folder is wanted
        if (pos < span->offset) {
          auto gap = static_cast<std::size_t>(std::min<std::uint64_t>(n, span->offset - pos));
          data += gap;
          n -= gap;
          pos += gap;
          continue;
        }
        auto len =
            static_cast<std::size_t>(std::min<std::uint64_t>(n, span->offset + span->size - pos));
        if (pieces.empty() || pieces.back().target != span->target)
          pieces.push_back({span->target, 0, 0});
        Piece& piece = pieces.back();
        piece.crc = static_cast<std::uint32_t>(crc32_z(piece.crc, data, len));
        piece.length += len;
        const Target& target = targets_[span->target];
        if (target.write) {
          if (!select_file(worker, span->target, index)) {
            write_failed = true;
            return false;
          }
          auto bytes = std::span(reinterpret_cast<const char*>(data), len);
          if (auto w = platform::write_at(worker.file.get(), pos - span->offset, bytes); !w) {
            fail(index, os_error("cannot write", target.path, w.error()));
            write_failed = true;
            return false;
          }
        }
        data += len;
        n -= len;
        pos += len;
      }
      return !stopping(index);
    };
    auto decoded = decode_range(*worker.workspace, fd_, task.range, sink);
    if (decoded || write_failed) return;
    switch (decoded.error().kind) {
      case DecodeFailure::read:
        fail(index, os_error("cannot read", archive_, decoded.error().err, ExtractFailure::read));
        break;
      case DecodeFailure::memory:
        fail(index, out_of_memory());
        break;
      case DecodeFailure::damaged:
      case DecodeFailure::unsupported:
        fail(index,
             {ExtractFailure::damaged, "damaged 7z archive: the data of " +
                                           name_at(task.folder, pos) + " cannot be decoded"});
        break;
    }
  }

  const Run& run_;
  int fd_;
  const fs::path& archive_;
  const SevenZipLayout& layout_;
  const std::vector<Target>& targets_;
  std::vector<std::vector<Span>> spans_;
  const std::vector<Task>& tasks_;
  std::vector<std::vector<Piece>> pieces_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::optional<std::pair<std::size_t, ExtractError>> failure_;
};

unsigned thread_count(const std::vector<Task>& tasks) {
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, max_threads);
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, tasks.size()));
  std::uint64_t largest = 0;
  for (const auto& t : tasks) largest = std::max(largest, dictionary_need(t));
  if (largest > 0)
    threads = static_cast<unsigned>(
        std::min<std::uint64_t>(threads, std::max<std::uint64_t>(1, dictionary_budget / largest)));
  return std::max(threads, 1u);
}

// The entries up to the first refused one, each as the components of its name.
struct CheckedEntries {
  std::vector<std::vector<std::string>> parts;  // one per entry before `refused_at`
  std::size_t refused_at = 0;
  std::optional<ExtractError> refusal;
};

CheckedEntries check_entries(const std::vector<SevenZipEntry>& entries) {
  CheckedEntries out;
  for (const auto& e : entries) {
    auto checked = text::relative_path_parts(e.name, text::PathUse::archive_entry);
    if (!checked)
      out.refusal = refusal(e.name, checked.error());
    else if (e.kind == SevenZipEntry::Kind::symlink)
      out.refusal = refusal(e.name, "symbolic link");
    else if (e.kind == SevenZipEntry::Kind::special)
      out.refusal = refusal(e.name, "device or special file");
    else if (e.kind == SevenZipEntry::Kind::file && checked->empty())
      out.refusal = refusal(e.name, "names no file");
    if (out.refusal) break;
    out.parts.push_back(std::move(*checked));
  }
  out.refused_at = out.parts.size();
  return out;
}

// What the entries before `count` declare as file content, saturating.
std::uint64_t declared_bytes(const std::vector<SevenZipEntry>& entries, std::size_t count) {
  std::uint64_t declared = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (entries[i].kind != SevenZipEntry::Kind::file) continue;
    declared = entries[i].size > UINT64_MAX - declared ? UINT64_MAX : declared + entries[i].size;
  }
  return declared;
}

// Creates one file entry's file, empty, and tells which file it is.
std::expected<Target, ExtractError> create_file(const fs::path& root, std::size_t index,
                                                const SevenZipEntry& e,
                                                const std::vector<std::string>& parts, Run& run) {
  auto parent = make_parents(root, parts, parts.size() - 1, run);
  if (!parent) return std::unexpected(parent.error());
  fs::path path = *parent / text::path_from_utf8(parts.back());
  mode_t mode = file_mode(e.mode);
  platform::UniqueFd out(open_for_writing(path, mode, run));
  if (!out) return std::unexpected(os_error("cannot create", path, errno));
  if (auto moded = set_file_mode(out.get(), mode); !moded)
    return std::unexpected(os_error("cannot set mode of", path, moded.error()));
  auto identity = platform::file_identity(out.get());
  if (!identity) return std::unexpected(os_error("cannot examine", path, identity.error()));
  if (auto closed = out.close(); !closed)
    return std::unexpected(os_error("cannot write", path, closed.error()));
  return Target{index, std::move(path), *identity, true};
}

// The folders and files of the checked entries, made in archive order; the first failure
// ends the making, and the entries made before it are still filled.
struct Made {
  ExtractStats stats;
  std::vector<Target> targets;
  std::vector<std::vector<Span>> spans;  // per folder, in stream order
  std::optional<ExtractError> failure;
};

Made make_entries(const SevenZipLayout& layout, const CheckedEntries& checked, const fs::path& root,
                  Run& run) {
  Made made;
  made.spans.resize(layout.folders.size());
  for (std::size_t i = 0; i < checked.refused_at && !made.failure; ++i) {
    const auto& e = layout.entries[i];
    const auto& p = checked.parts[i];
    if (run.aborted()) {
      made.failure = ExtractError{ExtractFailure::aborted, aborted_text()};
    } else if (e.kind == SevenZipEntry::Kind::folder) {
      if (auto dir = make_parents(root, p, p.size(), run); !dir)
        made.failure = std::move(dir.error());
      else
        ++made.stats.folders;
    } else if (auto target = create_file(root, i, e, p, run); !target) {
      made.failure = std::move(target.error());
    } else {
      if (e.size > 0) made.spans[e.folder].push_back({e.offset, e.size, made.targets.size()});
      made.targets.push_back(std::move(*target));
      ++made.stats.files;
      made.stats.bytes += e.size;
    }
  }
  // A file named by several entries keeps the last one's bytes, as on the general path.
  std::map<platform::FileIdentity, std::size_t> last_of;
  for (std::size_t t = 0; t < made.targets.size(); ++t) {
    auto [it, fresh] = last_of.try_emplace(made.targets[t].identity, t);
    if (!fresh) {
      made.targets[it->second].write = false;
      it->second = t;
    }
  }
  return made;
}

// Only the bytes of the files created are decoded: after a refused entry the rest of the
// archive is not read, and no piece decodes past the last byte a file takes.
std::vector<Task> wanted_tasks(const SevenZipPlan& plan,
                               const std::vector<std::vector<Span>>& spans) {
  std::vector<Task> tasks;
  for (std::size_t f = 0; f < plan.layout.folders.size(); ++f) {
    std::uint64_t extent = 0;
    for (const auto& s : spans[f]) extent = std::max(extent, s.offset + s.size);
    for (const auto& t : plan.folder_tasks[f]) {
      if (t.unpacked_offset >= extent) break;
      Task wanted = t;
      wanted.range.wanted = std::min(t.range.unpack_size, extent - t.unpacked_offset);
      tasks.push_back(std::move(wanted));
    }
  }
  return tasks;
}

// The CRC of two pieces one after the other, the second `length` bytes long. zlib's length
// is a `long`, 32 bits on Windows. Combining moves the first CRC on by the second's length
// and adds the second; moving on by a long length is moving on by its parts in turn.
std::uint32_t crc_combine(std::uint32_t first, std::uint32_t second, std::uint64_t length) {
  constexpr std::uint64_t step = std::uint64_t{1} << 30;
  for (; length > step; length -= step)
    first = static_cast<std::uint32_t>(crc32_combine(first, 0, static_cast<z_off_t>(step)));
  return static_cast<std::uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(length)));
}

std::optional<ExtractError> check_crcs(const SevenZipLayout& layout,
                                       const std::vector<Target>& targets,
                                       const std::vector<std::vector<Piece>>& pieces) {
  std::vector<std::uint32_t> crcs(targets.size(), 0);
  for (const auto& task_pieces : pieces)
    for (const auto& piece : task_pieces)
      crcs[piece.target] = crc_combine(crcs[piece.target], piece.crc, piece.length);
  for (std::size_t t = 0; t < targets.size(); ++t) {
    const auto& e = layout.entries[targets[t].entry];
    if (e.crc && *e.crc != crcs[t])
      return ExtractError{ExtractFailure::damaged,
                          "damaged 7z archive: CRC mismatch in `" + shown(e.name) + "`"};
  }
  return std::nullopt;
}

}  // namespace

std::expected<ExtractStats, ExtractError> unpack_seven_zip(const SevenZipPlan& plan,
                                                           const fs::path& archive,
                                                           const fs::path& root, Run& run) {
  const auto& layout = plan.layout;
  CheckedEntries checked = check_entries(layout.entries);
  // Sizes are known before any byte is written, so content beyond the limit is refused
  // before it could reach the disk.
  if (run.max_bytes && declared_bytes(layout.entries, checked.refused_at) > *run.max_bytes)
    return std::unexpected(
        ExtractError{ExtractFailure::over_limit, limit_exceeded_text(*run.max_bytes)});

  Made made = make_entries(layout, checked, root, run);
  std::vector<Task> tasks = wanted_tasks(plan, made.spans);
  Decoding decoding(plan.fd.get(), archive, layout, made.targets, made.spans, tasks, run);
  if (auto failed = decoding.run(thread_count(tasks))) return std::unexpected(std::move(*failed));
  if (auto damaged = check_crcs(layout, made.targets, decoding.pieces()))
    return std::unexpected(std::move(*damaged));
  if (made.failure) return std::unexpected(std::move(*made.failure));
  if (checked.refusal) return std::unexpected(std::move(*checked.refusal));
  return made.stats;
}

}  // namespace omra::archive::detail
