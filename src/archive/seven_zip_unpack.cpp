/*
 * Unpacks a 7z archive on several threads, each decoding its own part straight into the output
 * files. The calling thread reads the layout, cuts the folders into tasks, checks names and sizes
 * and creates the files, all before a worker starts. Workers then claim tasks by index, write at
 * fixed offsets and leave a CRC for each part of a file, which the calling thread joins in archive
 * order and compares with the stored ones. An empty optional is returned only while nothing has
 * been created, so the general reader can still take over.
 */
#include "archive/seven_zip_unpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "archive/lzma2_segments.hpp"
#include "archive/raw_decoder.hpp"
#include "archive/seven_zip_layout.hpp"
#include "platform/file_io.hpp"

namespace omra::archive::detail {

namespace fs = std::filesystem;

namespace {

// Pieces smaller than this are joined: a piece costs a decoder start and a file reopen.
constexpr std::uint64_t min_segment = 2u << 20;
// Stored data needs no decoder state from the bytes before it, so it can be cut at any offset.
constexpr std::uint64_t copy_slice = 8u << 20;
constexpr unsigned max_threads = 8;
// What the dictionaries of all threads together may take.
constexpr std::uint64_t dictionary_budget = std::uint64_t{1} << 30;

// One stretch of a folder that can be decoded without the others. Its index in the task list
// follows archive order, which ranks failures and orders the CRC pieces.
struct Task {
  std::size_t folder = 0;
  std::uint64_t unpacked_offset = 0;  // in the folder's unpacked stream
  DecodeRange range;
};

// A file entry that was created and takes bytes.
struct Target {
  std::size_t entry = 0;
  fs::path path;
  // Device and inode as they were at creation. They show whether a reopened path is still the same
  // file, and whether two entries ended up in one file.
  dev_t dev = 0;
  ino_t ino = 0;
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
  // Spans of a folder must be ascending and not overlap, because they are searched by their ends.
  // Empty files get no span.
  std::uint64_t offset;
  std::uint64_t size;
  std::size_t target;
};

// Positioned writes leave the descriptor's own offset alone, so threads can fill different parts
// of one file through separate descriptors. A short write continues with the rest, and the error
// value is the errno.
std::expected<void, int> pwrite_all(int fd, const std::uint8_t* data, std::size_t n,
                                    std::uint64_t offset) {
  while (n > 0) {
    ssize_t done = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (done < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    data += done;
    n -= static_cast<std::size_t>(done);
    offset += static_cast<std::uint64_t>(done);
  }
  return {};
}

// Tasks come out in ascending unpacked offset, which the later trimming relies on. An empty folder
// gives no tasks with `ok` untouched, so an empty list alone does not mean failure.
std::vector<Task> plan_folder(int fd, std::size_t index, const SevenZipFolder& folder, bool& ok) {
  std::vector<Task> tasks;
  if (folder.unpack_size == 0) return tasks;
  auto task = [&](std::uint64_t pack_offset, std::uint64_t pack_size, std::uint64_t unpacked_offset,
                  std::uint64_t unpacked_size) {
    Task t;
    t.folder = index;
    t.unpacked_offset = unpacked_offset;
    t.range = DecodeRange{folder.method, folder.properties, folder.pack_offset + pack_offset,
                          pack_size,     unpacked_size,     unpacked_size};
    tasks.push_back(std::move(t));
  };
  switch (folder.method) {
    case Method::copy:
      // Packed and unpacked offsets are equal here. A folder of 20 MiB gives slices at 0, 8 and 16
      // MiB, the last of 4 MiB.
      for (std::uint64_t at = 0; at < folder.unpack_size; at += copy_slice) {
        std::uint64_t n = std::min(copy_slice, folder.unpack_size - at);
        task(at, n, at, n);
      }
      break;
    case Method::lzma:
      // An LZMA stream has no points where a decoder could start afresh, so the whole folder is
      // one task however large it is.
      task(0, folder.pack_size, 0, folder.unpack_size);
      break;
    case Method::lzma2: {
      auto read = [&](std::uint64_t offset, std::uint8_t* out, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
          ssize_t got = ::pread(fd, out + done, n - done,
                                static_cast<off_t>(folder.pack_offset + offset + done));
          if (got < 0 && errno == EINTR) continue;
          // End of file counts as a failure too: a packed stream shorter than the layout says
          // cannot be cut.
          if (got <= 0) return false;
          done += static_cast<std::size_t>(got);
        }
        return true;
      };
      auto segments = lzma2_segments(read, folder.pack_size, folder.unpack_size, min_segment);
      if (!segments) {
        ok = false;
        return {};
      }
      for (const auto& s : *segments)
        task(s.packed_offset, s.packed_size, s.unpacked_offset, s.unpacked_size);
      break;
    }
  }
  return tasks;
}

// The dictionary one task's decoder takes.
std::uint64_t dictionary_need(const Task& t) {
  std::uint64_t declared = 0;
  if (t.range.method == Method::lzma2) {
    declared = lzma2_dictionary_size(t.range.properties[0]).value_or(0);
  } else if (t.range.method == Method::lzma) {
    // Bytes 1 to 4 of the LZMA properties hold the dictionary size, lowest byte first: 00 00 00 01
    // gives 1 << 24, or 16 MiB.
    for (int i = 0; i < 4; ++i)
      declared |= std::uint64_t{t.range.properties[static_cast<std::size_t>(1 + i)]} << (8 * i);
  }
  // Matches cannot reach back further than the task's own output, so a 2 MiB task counts as 2 MiB
  // even when 64 MiB are declared. Stored data counts as 0.
  return std::min(declared, t.range.unpack_size);
}

// Runs the tasks on up to `threads` threads (the calling one among them); the first failure
// in archive order wins and stops the others at their next piece.
class Decoding {
 public:
  Decoding(int fd, const fs::path& archive, const SevenZipLayout& layout,
           const std::vector<Target>& targets, std::vector<std::vector<Span>> spans,
           const std::vector<Task>& tasks)
      : fd_(fd),
        archive_(archive),
        layout_(layout),
        targets_(targets),
        spans_(std::move(spans)),
        tasks_(tasks),
        pieces_(tasks.size()) {}

  // The first failure's text, if any.
  std::optional<std::string> run(unsigned threads) {
    {
      // The inner block joins the helpers before `failure_` is read below, which is why that read
      // needs no lock.
      Helpers helpers;
      for (unsigned i = 1; i < threads; ++i) {
        try {
          helpers.threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
          break;  // fewer threads, same result
        }
      }
      work();
    }
    if (failure_) return failure_->second;
    return std::nullopt;
  }

  const std::vector<std::vector<Piece>>& pieces() const { return pieces_; }

 private:
  // Joined however the scope ends.
  struct Helpers {
    std::vector<std::thread> threads;
    Helpers() = default;
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;
    // Destroying a thread that is still joinable ends the program, so the join must also happen
    // when an exception leaves `run`.
    ~Helpers() {
      for (auto& t : threads) t.join();
    }
  };

  // State of one thread, never shared. The last file stays open between tasks, so neighbouring
  // parts of a large file need no reopening.
  struct Worker {
    std::optional<DecodeWorkspace> workspace;
    platform::UniqueFd file;
    std::size_t file_target = static_cast<std::size_t>(-1);
  };

  void fail(std::size_t order, std::string text) {
    std::lock_guard lock(mutex_);
    // Threads fail in any order, so a lower task index replaces what is held: if task 7 fails and
    // then task 3, the text of task 3 is reported.
    if (!failure_ || order < failure_->first) failure_ = {order, std::move(text)};
    stop_.store(true, std::memory_order_relaxed);
  }

  void work() {
    Worker worker;
    try {
      // The workspace is made once per thread and reused for all its tasks.
      worker.workspace.emplace();
    } catch (const std::bad_alloc&) {
      fail(0, "not enough memory to unpack the archive");
      return;
    }
    for (;;) {
      // Relaxed order is enough: the counter only hands out distinct indices, the tasks do not
      // change while threads run, and the join makes the results visible to the caller.
      std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
      if (index >= tasks_.size() || stop_.load(std::memory_order_relaxed)) break;
      // An exception that left a thread's function would end the program, so it is turned into a
      // failure of this task.
      try {
        run_task(worker, index);
      } catch (const std::bad_alloc&) {
        fail(index, "not enough memory to unpack the archive");
      } catch (const std::exception& e) {
        fail(index, std::string("cannot unpack the archive: ") + e.what());
      }
    }
    // Closing can report a write error that the writes did not show. It is ranked after the last
    // task, so a failure from a task takes precedence.
    if (worker.file) {
      auto closed = worker.file.close();
      if (!closed)
        fail(tasks_.size(),
             os_error("cannot write", targets_[worker.file_target].path, closed.error().value()));
    }
  }

  // The entry whose bytes are at `pos` of `folder`, or the next one after it.
  std::string name_at(std::size_t folder, std::uint64_t pos) const {
    const auto& spans = spans_[folder];
    // Finds the first span that ends after `pos`. With spans 0–10 and 10–15, position 10 is not
    // below the first end but is below the second, so the second span is chosen.
    auto it = std::upper_bound(spans.begin(), spans.end(), pos, [](std::uint64_t p, const Span& s) {
      return p < s.offset + s.size;
    });
    if (it == spans.end()) return "folder #" + std::to_string(folder);
    std::string out = shown(layout_.entries[targets_[it->target].entry].name);
    out.insert(out.begin(), '`');
    out.push_back('`');
    return out;
  }

  // Makes `worker.file` the open output of `target`, closing the one before it. On false the
  // failure is already recorded under `order`, and the caller only has to stop.
  bool select_file(Worker& worker, std::size_t target, std::size_t order) {
    if (worker.file_target == target && worker.file) return true;
    if (worker.file) {
      auto closed = worker.file.close();
      if (!closed) {
        fail(order,
             os_error("cannot write", targets_[worker.file_target].path, closed.error().value()));
        return false;
      }
    }
    const Target& t = targets_[target];
    worker.file_target = target;
    // Without O_CREAT a file that has vanished is an error and is not made anew, and O_NOFOLLOW
    // refuses a symbolic link put in its place.
    worker.file = platform::UniqueFd(::open(t.path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!worker.file) {
      fail(order, os_error("cannot write", t.path, errno));
      return false;
    }
    struct stat st {};
    // The path was resolved a second time, so it may lead to another file than the one created.
    // Nothing is written unless device and inode both match.
    if (::fstat(worker.file.get(), &st) != 0 || st.st_dev != t.dev || st.st_ino != t.ino) {
      worker.file.reset();
      fail(order, "cannot write " + t.path.string() + ": the file was replaced while unpacking");
      return false;
    }
    return true;
  }

  // Decodes one task and deals its output out to the files it covers. Only this thread touches
  // `pieces_[index]`, and the outer vector has its final size from the constructor, so no lock is
  // needed.
  void run_task(Worker& worker, std::size_t index) {
    const Task& task = tasks_[index];
    const auto& spans = spans_[task.folder];
    auto& pieces = pieces_[index];
    std::uint64_t pos = task.unpacked_offset;
    auto span =
        std::upper_bound(spans.begin(), spans.end(), pos,
                         [](std::uint64_t p, const Span& s) { return p < s.offset + s.size; });
    bool write_failed = false;
    // Takes the decoder's output in blocks of any size; `pos` follows it through the folder. With
    // spans 30–80 and 80–90, a block of 100 bytes from position 0 skips 30, gives 50 to the first
    // file and 10 to the second, then returns false, as no span is left.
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
        // A file that crosses a task boundary gets one piece from each task, while blocks within a
        // task extend the same piece.
        if (pieces.empty() || pieces.back().target != span->target)
          pieces.push_back({span->target, 0, 0});
        Piece& piece = pieces.back();
        piece.crc = static_cast<std::uint32_t>(crc32_z(piece.crc, data, len));
        piece.length += len;
        const Target& target = targets_[span->target];
        // A file whose bytes a later entry replaces is still decoded and its CRC kept, so damage
        // in it is reported all the same.
        if (target.write) {
          if (!select_file(worker, span->target, index)) {
            write_failed = true;
            return false;
          }
          // The offset is relative to the file: for one that starts at 5 MiB in the folder, a task
          // beginning at 8 MiB writes first at 3 MiB.
          if (auto w = pwrite_all(worker.file.get(), data, len, pos - span->offset); !w) {
            fail(index, os_error("cannot write", target.path, w.error()));
            write_failed = true;
            return false;
          }
        }
        data += len;
        n -= len;
        pos += len;
      }
      return !stop_.load(std::memory_order_relaxed);
    };
    auto decoded = decode_range(*worker.workspace, fd_, task.range, sink);
    // A failed write also ends the decoding early, but its text is already recorded and must not
    // be taken for damaged data.
    if (decoded || write_failed) return;
    switch (decoded.error().kind) {
      case DecodeFailure::read:
        fail(index, os_error("cannot read", archive_, decoded.error().err));
        break;
      case DecodeFailure::memory:
        fail(index, "not enough memory to unpack the archive");
        break;
      case DecodeFailure::damaged:
      case DecodeFailure::unsupported:
        // `pos` stands where the output ended, which gives the file to name.
        fail(index,
             "damaged 7z archive: the data of " + name_at(task.folder, pos) + " cannot be decoded");
        break;
    }
  }

  int fd_;
  // This and the other references belong to the caller, who must keep them alive and unchanged
  // until `run` returns.
  const fs::path& archive_;
  const SevenZipLayout& layout_;
  const std::vector<Target>& targets_;
  std::vector<std::vector<Span>> spans_;
  const std::vector<Task>& tasks_;
  std::vector<std::vector<Piece>> pieces_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::optional<std::pair<std::size_t, std::string>> failure_;
};

unsigned thread_count(const std::vector<Task>& tasks) {
  // `hardware_concurrency` may return 0 when the number is unknown; the clamp makes that 1.
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, max_threads);
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, tasks.size()));
  std::uint64_t largest = 0;
  for (const auto& t : tasks) largest = std::max(largest, dictionary_need(t));
  // The largest dictionary is assumed for every thread: at 256 MiB the 1 GiB budget allows 4
  // threads. One above the budget divides to 0, which is raised to 1.
  if (largest > 0)
    threads = static_cast<unsigned>(
        std::min<std::uint64_t>(threads, std::max<std::uint64_t>(1, dictionary_budget / largest)));
  return std::max(threads, 1u);
}

}  // namespace

// A refused entry does not undo those before it: they are created, filled and checked, and the
// refusal is returned last. The size limit, a decoding failure or a CRC mismatch is reported in
// its place.
std::optional<std::expected<ExtractStats, std::string>> unpack_seven_zip(const fs::path& archive,
                                                                         const fs::path& root,
                                                                         Run& run) {
  platform::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;  // the general reader words the failure
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto layout = read_seven_zip_layout(fd.get(), static_cast<std::uint64_t>(st.st_size));
  if (!layout) return std::nullopt;

  // Every folder's pieces are found before anything is created, so that a stream we cannot
  // cut still goes to the general reader.
  std::vector<std::vector<Task>> folder_tasks;
  for (std::size_t i = 0; i < layout->folders.size(); ++i) {
    bool ok = true;
    folder_tasks.push_back(plan_folder(fd.get(), i, layout->folders[i], ok));
    if (!ok) return std::nullopt;
  }

  const auto& entries = layout->entries;
  std::size_t refused_at = entries.size();
  std::optional<std::string> stop_error;
  std::vector<std::vector<std::string>> parts(entries.size());
  for (std::size_t i = 0; i < entries.size() && !stop_error; ++i) {
    const auto& e = entries[i];
    auto checked = check_entry_name(e.name);
    if (!checked)
      stop_error = refused(e.name, checked.error());
    else if (e.kind == SevenZipEntry::Kind::symlink)
      stop_error = refused(e.name, "symbolic link");
    else if (e.kind == SevenZipEntry::Kind::special)
      stop_error = refused(e.name, "device or special file");
    else if (e.kind == SevenZipEntry::Kind::file && checked->empty())
      stop_error = refused(e.name, "names no file");
    if (stop_error)
      refused_at = i;
    else
      parts[i] = std::move(*checked);
  }

  // Sizes are known before any byte is written, so content beyond the limit is refused
  // before it could reach the disk.
  std::uint64_t declared = 0;
  for (std::size_t i = 0; i < refused_at; ++i) {
    if (entries[i].kind != SevenZipEntry::Kind::file) continue;
    // The sum stays at the maximum instead of wrapping round, so huge declared sizes cannot slip
    // under the limit.
    if (entries[i].size > UINT64_MAX - declared)
      declared = UINT64_MAX;
    else
      declared += entries[i].size;
  }
  if (run.max_bytes && declared > *run.max_bytes)
    return std::expected<ExtractStats, std::string>(std::unexpect,
                                                    limit_exceeded_text(*run.max_bytes));

  ExtractStats stats;
  std::vector<Target> targets;
  std::vector<std::vector<Span>> spans(layout->folders.size());
  for (std::size_t i = 0; i < refused_at; ++i) {
    const auto& e = entries[i];
    const auto& p = parts[i];
    std::optional<std::string> error;
    if (e.kind == SevenZipEntry::Kind::folder) {
      if (auto dir = make_parents(root, p, p.size(), run); !dir) {
        error = dir.error();
      } else {
        ++stats.folders;
        continue;
      }
    }
    if (!error) {
      // The last part is the file's own name. There is at least one, since a file with an empty
      // name was refused above.
      auto parent = make_parents(root, p, p.size() - 1, run);
      if (!parent) {
        error = parent.error();
      } else {
        fs::path path = *parent / p.back();
        mode_t mode = file_mode(e.mode);
        platform::UniqueFd out(open_for_writing(path, mode, run));
        struct stat fst {};
        if (!out)
          error = os_error("cannot create", path, errno);
        else if (::fchmod(out.get(), mode) != 0)
          error = os_error("cannot set mode of", path, errno);
        else if (::fstat(out.get(), &fst) != 0)
          error = os_error("cannot examine", path, errno);
        else if (auto closed = out.close(); !closed)
          error = os_error("cannot write", path, closed.error().value());
        if (!error) {
          if (e.size > 0) spans[e.folder].push_back({e.offset, e.size, targets.size()});
          targets.push_back({i, std::move(path), fst.st_dev, fst.st_ino, true});
          ++stats.files;
          stats.bytes += e.size;
          continue;
        }
      }
    }
    // A failure to create ends the loop like a refused name: files made so far are still filled
    // before it is reported.
    stop_error = std::move(error);
    break;
  }

  // Keyed by device and inode, so different names that lead to one file are found too. If targets
  // 0, 3 and 5 share a file, 0 and then 3 lose `write`, and 5 keeps it.
  std::map<std::pair<dev_t, ino_t>, std::size_t> last_of;
  for (std::size_t t = 0; t < targets.size(); ++t) {
    auto [it, fresh] = last_of.try_emplace({targets[t].dev, targets[t].ino}, t);
    if (!fresh) {
      targets[it->second].write = false;
      it->second = t;
    }
  }

  // Only the bytes of the files created are decoded: after a refused entry the rest of the
  // archive is not read.
  std::vector<Task> tasks;
  for (std::size_t f = 0; f < layout->folders.size(); ++f) {
    std::uint64_t extent = 0;
    for (const auto& s : spans[f]) extent = std::max(extent, s.offset + s.size);
    for (auto& t : folder_tasks[f]) {
      // Tasks ascend, so the first one past the last wanted byte ends the folder. With an extent
      // of 10 MiB and 8 MiB slices, the first is kept whole, the second wants 2 MiB and the third
      // is dropped.
      if (t.unpacked_offset >= extent) break;
      t.range.wanted = std::min(t.range.unpack_size, extent - t.unpacked_offset);
      tasks.push_back(std::move(t));
    }
  }

  Decoding decoding(fd.get(), archive, *layout, targets, spans, tasks);
  if (auto failed = decoding.run(thread_count(tasks)))
    return std::expected<ExtractStats, std::string>(std::unexpect, std::move(*failed));

  std::vector<std::uint32_t> crcs(targets.size(), 0);
  // Combining depends on order: pieces must be joined as they lie in the file, which task order
  // provides. The start value 0 is the CRC of no data, so it leaves the first piece's CRC
  // unchanged and is right for empty files.
  for (const auto& task_pieces : decoding.pieces())
    for (const auto& piece : task_pieces)
      crcs[piece.target] = static_cast<std::uint32_t>(
          crc32_combine(crcs[piece.target], piece.crc, static_cast<z_off_t>(piece.length)));
  for (std::size_t t = 0; t < targets.size(); ++t) {
    const auto& e = entries[targets[t].entry];
    if (e.crc && *e.crc != crcs[t])
      return std::expected<ExtractStats, std::string>(
          std::unexpect, "damaged 7z archive: CRC mismatch in `" + shown(e.name) + "`");
  }
  if (stop_error) return std::expected<ExtractStats, std::string>(std::unexpect, *stop_error);
  return std::expected<ExtractStats, std::string>(stats);
}

}  // namespace omra::archive::detail
