// Finding a Java runtime whose major version is exactly the manifest's, or downloading,
// checking and unpacking the one the manifest names into the channel's game folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/modpack_manifest.hpp"
#include "modpack/modpack_error.hpp"
#include "modpack/modpack_files.hpp"
#include "net/abort_token.hpp"
#include "net/http_client.hpp"
#include "runtime/task_pool.hpp"
#include "shell/app_handle.hpp"

namespace omra::modpack {

// What differs between the systems the launcher runs on.
struct PlatformRules {
  std::string_view java_executable;  // "java.exe", "java"
  char search_path_separator;        // PATH: ';', ':'
  char class_path_separator;         // ';', ':'
  std::string_view os_name;          // the version files' "os" → "name": "windows", "linux"
  bool quoted_search_path;           // Windows search paths may hold "quoted" folders
};

inline constexpr PlatformRules windows_rules{"java.exe", ';', ';', "windows", true};
inline constexpr PlatformRules linux_rules{"java", ':', ':', "linux", false};
// The rules of the system this build runs on.
const PlatformRules& host_rules();

// The probe of one candidate waits this long for its "-version" output, then kills it.
inline constexpr std::chrono::seconds java_probe_limit{30};

// game_dir / "jre" / "bin" / the executable.
std::filesystem::path local_java_path(const std::filesystem::path& game_dir,
                                      const PlatformRules& rules = host_rules());

// The major version in the output of "-version": the text between the first two double
// quotes of the first line that has a number there; "1.x" gives x.
std::optional<std::uint32_t> parse_java_major(std::string_view text);

// The folders of a search path: Windows splits at ';' outside double quotes and drops the
// quotes; other systems split at their separator. Empty pieces are kept out.
std::vector<std::string> split_search_path(std::string_view value, const PlatformRules& rules);

// Whether an installed runtime's folder name fits the major version: it holds "-" directly
// followed by the number, or begins with "jdk", "jre" or "zulu" directly followed by it
// (letter case counts).
bool java_folder_fits(std::string_view name, std::uint32_t major);

// The runtime archive this system downloads: the URL and its SHA-256 from the manifest.
struct RuntimeDownload {
  std::string url;
  std::string sha256;
};
RuntimeDownload runtime_download(const formats::JavaSpec& java, const PlatformRules& rules);

// The environment, as the search reads it; null when a variable is unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
EnvLookup process_environment();

// Candidates under each program-files folder and vendor folder, in search order.
std::vector<std::filesystem::path> find_system_java(std::uint32_t major, const EnvLookup& env,
                                                    const PlatformRules& rules = host_rules());

// True when `java` is an existing regular file that runs and reports exactly `major`.
bool java_version_matches(const std::filesystem::path& java, std::uint32_t major,
                          std::chrono::milliseconds limit = java_probe_limit);

struct JavaContext {
  shell::EventSink& app;
  const net::Client& client;
  runtime::TaskPool& blocking;
  EnvLookup env;
  std::chrono::milliseconds probe_limit = java_probe_limit;
  // Ends the download and the unpacking at once.
  const net::AbortToken* abort = nullptr;
  // What the runtime archive may unpack to (a test makes them small enough to reach).
  archive::UnpackBounds unpack = runtime_unpack;
};

// The Java executable to start the game with.
std::expected<std::filesystem::path, ModpackError> ensure_java(
    const JavaContext& context, const std::filesystem::path& game_dir,
    const std::filesystem::path& cache_dir, const formats::JavaSpec& java);

// Unpacks the runtime archive (xz- or gzip-compressed tar, told apart by their signatures)
// into `destination`. An entry that would climb out is passed over; a link is kept when it
// stays inside `destination` (a runtime links its own files), any other link is refused.
// `abort` ends the unpacking between entries and pieces; past `bounds` the unpacking fails
// and what it made is removed. An archive of neither kind fails as one that cannot be opened.
std::expected<void, ModpackError> unpack_jre_blocking(
    const std::filesystem::path& archive, const std::filesystem::path& destination,
    const std::string& url, const net::AbortToken* abort = nullptr,
    archive::UnpackBounds bounds = runtime_unpack);

}  // namespace omra::modpack
