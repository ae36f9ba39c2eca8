/*
 * Turns an archive's path into a plan: the open file, its parsed layout and, for each folder, the
 * pieces to decode. plan_seven_zip opens the file, takes its size and reads the headers, then has
 * plan_folder cut each folder by its method: stored data into fixed slices, LZMA left whole, LZMA2
 * where lzma2_segments finds a cut. The first step that fails ends the work with an error and no
 * partial plan.
 */
#include "archive/seven_zip/seven_zip_plan.hpp"

#include <algorithm>
#include <span>

#include "archive/seven_zip/lzma2_segments.hpp"

namespace omra::archive::detail {

namespace {

// A stored folder of 20 MiB becomes slices of 8, 8 and 4 MiB.
constexpr std::uint64_t copy_slice = 8u << 20;

// The pieces of one folder; nothing when its LZMA2 stream cannot be cut.
std::optional<std::vector<Task>> plan_folder(int fd, std::size_t index,
                                             const SevenZipFolder& folder) {
  std::vector<Task> tasks;
  // An empty list is a success with nothing to decode; it differs from no list, which hands the
  // whole archive over.
  if (folder.unpack_size == 0) return tasks;
  auto task = [&](std::uint64_t pack_offset, std::uint64_t pack_size, std::uint64_t unpacked_offset,
                  std::uint64_t unpacked_size) {
    Task t;
    t.folder = index;
    t.unpacked_offset = unpacked_offset;
    // Offsets come in relative to the folder and are made absolute in the file here. The size is
    // given twice because a piece starts out wanted in full; wanted_tasks may lower that later.
    t.range = DecodeRange{folder.method, folder.properties, folder.pack_offset + pack_offset,
                          pack_size,     unpacked_size,     unpacked_size};
    tasks.push_back(std::move(t));
  };
  switch (folder.method) {
    case Method::copy:
      for (std::uint64_t at = 0; at < folder.unpack_size; at += copy_slice) {
        std::uint64_t n = std::min(copy_slice, folder.unpack_size - at);
        task(at, n, at, n);
      }
      break;
    case Method::lzma:
      task(0, folder.pack_size, 0, folder.unpack_size);
      break;
    case Method::lzma2: {
      auto read = [&](std::uint64_t offset, std::uint8_t* out, std::size_t n) {
        std::size_t done = 0;
        // One read may return less than asked, so it goes on until `n` bytes are in; an error or
        // the end of the file fails the cut.
        while (done < n) {
          auto got =
              platform::read_at(fd, folder.pack_offset + offset + done,
                                std::span<char>(reinterpret_cast<char*>(out) + done, n - done));
          if (!got || *got == 0) return false;
          done += *got;
        }
        return true;
      };
      auto segments = lzma2_segments(read, folder.pack_size, folder.unpack_size, min_segment);
      if (!segments) return std::nullopt;
      for (const auto& s : *segments)
        task(s.packed_offset, s.packed_size, s.unpacked_offset, s.unpacked_size);
      break;
    }
  }
  return tasks;
}

}  // namespace

std::expected<SevenZipPlan, HandOffOrRefusal> plan_seven_zip(
    const std::filesystem::path& archive, std::optional<std::uint64_t> max_bytes) {
  SevenZipPlan plan;
  auto fd = platform::open_for_reading(archive);
  if (!fd) return std::unexpected(HandOffOrRefusal{});  // the general reader words the failure
  plan.fd = std::move(*fd);
  auto size = platform::regular_file_size(plan.fd.get());
  if (!size) return std::unexpected(HandOffOrRefusal{});
  auto layout = read_seven_zip_layout(plan.fd.get(), *size, max_bytes);
  if (!layout) return std::unexpected(std::move(layout.error()));
  plan.layout = std::move(*layout);
  // Every folder's pieces are found before anything is created, so that a stream we cannot
  // cut still goes to the general reader, under the same bound on what its coders declare.
  for (std::size_t i = 0; i < plan.layout.folders.size(); ++i) {
    auto tasks = plan_folder(plan.fd.get(), i, plan.layout.folders[i]);
    if (!tasks) return std::unexpected(hand_to_general_reader(plan.layout.declared_memory));
    // Pushed even when empty, so that folder_tasks[i] belongs to layout.folders[i].
    plan.folder_tasks.push_back(std::move(*tasks));
  }
  return plan;
}

}  // namespace omra::archive::detail
