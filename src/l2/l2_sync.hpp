// Making the game folder match the game client manifest before the client starts: a full
// install for a fresh folder, a digest check of every file when the installed version is
// unknown or different, a size check when it is the same; bad files downloaded again one by
// one, missing default files placed, and the version marker written last.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/l2_manifest.hpp"
#include "l2/l2_error.hpp"
#include "net/http_client.hpp"
#include "runtime/task_pool.hpp"
#include "shell/app_handle.hpp"

namespace omra::l2 {

inline constexpr const char* version_marker_name = ".omra-version";
inline constexpr const char* empty_files_base_url_text =
    "files_base_url пуст — дифф-скачивание невозможно";

struct SyncContext {
  shell::EventSink& app;
  const net::Client& client;
  runtime::TaskPool& blocking;
  // Never deleted or replaced by the full install (see `BundleInstall::keep`).
  std::vector<std::filesystem::path> keep;
  // Jobs that hash ahead of the full check; 0: one per processor.
  unsigned hash_helpers = 0;
  // Ends the hashing and every download at once when aborted.
  const net::AbortToken* abort = nullptr;
};

std::expected<void, L2Error> sync_l2_client(const SyncContext& context,
                                            const std::filesystem::path& game_dir,
                                            const std::filesystem::path& cache_dir,
                                            const formats::L2Manifest& manifest);

// Entries whose file exists with exactly the listed size.
std::size_t count_present_files(const std::filesystem::path& game_dir,
                                const std::vector<formats::L2File>& files);

// The marker's text with white space trimmed; nothing when it cannot be read as UTF-8 text.
std::optional<std::string> read_version_marker(const std::filesystem::path& game_dir);

// The stage percents of the file check, as 32-bit floats: i ÷ n × 3 + 2 and i ÷ n × 85 + 5.
float check_percent(std::size_t index, std::size_t count);
float download_percent(std::size_t index, std::size_t count);

}  // namespace omra::l2
