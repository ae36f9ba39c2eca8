/*
 * Settles which Java executable starts the game. ensure_java probes the runtime in the game
 * folder, then the installed ones, and as a last step downloads an archive, unpacks it into the
 * game folder and probes the result. Folder names and search paths only produce candidates;
 * java_version_matches decides by running each one and reading its version text with
 * parse_java_major. The system differences come in through PlatformRules and the environment
 * through EnvLookup, so the search functions can be run with other values than the host's.
 */
#include "modpack/java_runtime.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <system_error>

#include "archive/safe_extract.hpp"
#include "log/logging.hpp"
#include "modpack/modpack_files.hpp"
#include "net/verified_download.hpp"
#include "platform/child_process.hpp"
#include "platform/system_error_text.hpp"
#include "shell/events.hpp"
#include "shell/folders.hpp"
#include "text/unicode_text.hpp"
#include "text/utf8_path.hpp"

namespace omra::modpack {

namespace fs = std::filesystem;

namespace {

// One leading plus sign is allowed, then the whole text must be digits that fit 32 bits: "+17"
// gives 17, while "", "+", "17a" and "4294967296" give nothing.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The error_code form makes a missing or unreadable path answer false where the other form would
// throw.
bool is_plain_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

constexpr const char* vendor_folders[] = {"Eclipse Adoptium", "Java", "Microsoft", "Zulu",
                                          "Semeru"};

}  // namespace

const PlatformRules& host_rules() {
#ifdef _WIN32
  return windows_rules;
#else
  return linux_rules;
#endif
}

fs::path local_java_path(const fs::path& game_dir, const PlatformRules& rules) {
  return game_dir / "jre" / "bin" / std::string(rules.java_executable);
}

std::optional<std::uint32_t> parse_java_major(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // On the last line this goes one past the end of the text, which ends the loop.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t q1 = line.find('"');
    if (q1 == std::string_view::npos) continue;
    std::size_t q2 = line.find('"', q1 + 1);
    if (q2 == std::string_view::npos) continue;
    std::string_view version = line.substr(q1 + 1, q2 - q1 - 1);
    // For "17.0.2" the cut is at 2 and the first number is 17. Without a dot or underscore, as in
    // "21", the cut is npos and the whole text is taken.
    std::size_t cut = version.find_first_of("._");
    auto first = parse_u32(version.substr(0, cut));
    // Quoted text that does not begin with a plain number, such as a path in a warning, is passed
    // over and the next line is tried.
    if (!first) continue;
    // The older scheme puts the major version second: "1.8.0_392" gives 1 here, then the rest
    // "8.0_392" is cut at its dot and gives 8.
    if (*first != 1) return first;
    // A bare "1" or "1_8" ends the search with nothing; later lines are not looked at.
    if (cut == std::string_view::npos || version[cut] != '.') return std::nullopt;
    std::string_view rest = version.substr(cut + 1);
    return parse_u32(rest.substr(0, rest.find('.')));
  }
  return std::nullopt;
}

std::vector<std::string> split_search_path(std::string_view value, const PlatformRules& rules) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  for (char c : value) {
    // Under the Windows rules the value "C:\a;b";C:\c yields C:\a;b and C:\c, since the first
    // semicolon lies inside quotes. Under the Linux rules a quote is an ordinary character of the
    // folder name.
    if (rules.quoted_search_path && c == '"') {
      quoted = !quoted;
      continue;
    }
    if (c == rules.search_path_separator && !quoted) {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is emptied before the next piece is
      // collected.
      current.clear();
      continue;
    }
    current.push_back(c);
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// A cheap filter that saves starting processes, not a verdict: for major 17 both "jdk-17.0.2" and
// "zulu17" fit, but so does "jdk-170". The probe in ensure_java sorts such names out.
bool java_folder_fits(std::string_view name, std::uint32_t major) {
  const std::string number = std::to_string(major);
  if (name.find("-" + number) != std::string_view::npos) return true;
  for (std::string_view prefix : {"jdk", "jre", "zulu"})
    if (name.starts_with(std::string(prefix) + number)) return true;
  return false;
}

// Every os_name other than "windows" gets the Linux pair, so another system would need its own
// branch here.
RuntimeDownload runtime_download(const formats::JavaSpec& java, const PlatformRules& rules) {
  if (rules.os_name == "windows") return {java.url_win, java.sha256_win};
  return {java.url_linux, java.sha256_linux};
}

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    // Copied at once, because a later change to the environment may invalidate the pointer getenv
    // returned.
    return std::string(v);
  };
}

std::vector<fs::path> find_system_java(std::uint32_t major, const EnvLookup& env,
                                       const PlatformRules& rules) {
  std::vector<fs::path> out;
  // Two of these variables can name the same folder, so a runtime may be listed twice. That costs
  // a second probe at most, and unset variables are simply skipped.
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
    auto root = env(var);
    if (!root) continue;
    for (const char* vendor : vendor_folders) {
      std::error_code ec;
      // With the error_code form a vendor folder that does not exist is skipped and throws
      // nothing.
      fs::directory_iterator it(fs::path(*root) / vendor, ec);
      if (ec) continue;
      for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::string name = shell::path_text(it->path().filename());
        if (!java_folder_fits(name, major)) continue;
        fs::path candidate = it->path() / "bin" / std::string(rules.java_executable);
        if (is_plain_file(candidate)) out.push_back(candidate);
      }
    }
  }
  return out;
}

bool java_version_matches(const fs::path& java, std::uint32_t major,
                          std::chrono::milliseconds limit) {
  // Checked first so that no process is started for the many candidate paths that do not exist.
  if (!is_plain_file(java)) return false;
  platform::ProcessSpec spec{text::path_to_utf8(java), {"-version"}, {}};
  auto run = platform::run_captured(spec, limit);
  if (!run) return false;
  if (run->timed_out) {
    launch_log()->warn("java probe timed out java={}", shell::path_text(java));
    return false;
  }
  // Java prints its version to standard error, so that text goes first and its version line wins;
  // standard output is read after it. The exit status plays no part in the answer.
  std::string joined =
      text::lossy_utf8(run->standard_error) + text::lossy_utf8(run->standard_output);
  auto found = parse_java_major(joined);
  return found && *found == major;
}

std::expected<void, ModpackError> unpack_jre_blocking(const fs::path& archive,
                                                      const fs::path& destination,
                                                      const std::string& url,
                                                      const net::AbortToken* abort,
                                                      archive::UnpackBounds bounds) {
  // Zeros stand in for the bytes a file shorter than six lacks, so the comparisons below never
  // read unset memory.
  unsigned char head[6] = {0, 0, 0, 0, 0, 0};
  {
    // The surrounding block closes this stream before the archive is handed on for unpacking.
    std::ifstream in(archive, std::ios::binary);
    if (!in) return std::unexpected(ModpackError(platform::errno_text(errno ? errno : ENOENT)));
    in.read(reinterpret_cast<char*>(head), sizeof head);
    // A file that is merely short sets the eof and fail bits but not bad, so it goes on to the
    // signature check; only a real read error stops here.
    if (in.bad())
      return std::unexpected(ModpackError(std::string("cannot read ") + shell::path_text(archive)));
  }
  static constexpr unsigned char xz[6] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};
  archive::Format format;
  // The content decides the format, not the name: ensure_java stores every download as jre.tar.xz,
  // gzip archives included.
  if (std::equal(std::begin(xz), std::end(xz), head)) {
    format = archive::Format::tar_xz;
  } else if (head[0] == 0x1F && head[1] == 0x8B) {
    format = archive::Format::tar_gz;
  } else {
    // The first bytes go into the message to show what arrived: a web page starting with "<html>"
    // appears as [3c, 68, 74, 6d, 6c, 3e].
    std::string bytes;
    for (std::size_t i = 0; i < 6; ++i) {
      char b[4];
      std::snprintf(b, sizeof b, "%02x", head[i]);
      if (i) bytes += ", ";
      bytes += b;
    }
    return std::unexpected(ModpackError::from_archive(
        {archive::ExtractFailure::open,
         "Java runtime archive from " + url + " is neither xz nor gzip: [" + bytes + "]"}));
  }
  archive::ExtractOptions options = archive::bounded_options(std::nullopt, bounds);
  options.skip_parent_entries = true;
  options.keep_inner_links = true;
  if (abort) options.abort = abort->flag();
  auto r = archive::extract_archive(archive, destination, format, options);
  if (!r) return std::unexpected(ModpackError::from_archive(r.error()));
  return {};
}

std::expected<fs::path, ModpackError> ensure_java(const JavaContext& context,
                                                  const fs::path& game_dir,
                                                  const fs::path& cache_dir,
                                                  const formats::JavaSpec& java) {
  const PlatformRules& rules = host_rules();
  const fs::path local = local_java_path(game_dir, rules);
  // A runtime unpacked by an earlier launch is accepted here, which spares the search and the
  // download.
  if (java_version_matches(local, java.major, context.probe_limit)) {
    launch_log()->info("using bundled JRE bundled={}", shell::path_text(local));
    return local;
  }
  // The order is the preference: JAVA_HOME, the PATH folders, then the vendor folders. The first
  // candidate that matches ends the search, and each one that hangs can cost up to probe_limit.
  std::vector<fs::path> candidates;
  if (auto home = context.env("JAVA_HOME"))
    candidates.push_back(fs::path(*home) / "bin" / std::string(rules.java_executable));
  if (auto path = context.env("PATH"))
    for (const auto& folder : split_search_path(*path, rules))
      candidates.push_back(fs::path(folder) / std::string(rules.java_executable));
  for (auto& p : find_system_java(java.major, context.env, rules)) candidates.push_back(p);
  for (const auto& candidate : candidates) {
    if (java_version_matches(candidate, java.major, context.probe_limit)) {
      launch_log()->info("using system JRE sys={}", shell::path_text(candidate));
      return candidate;
    }
  }

  const RuntimeDownload download = runtime_download(java, rules);
  const std::string major = std::to_string(java.major);
  if (download.url.empty())
    return std::unexpected(ModpackError(
        "Java " + major + " не найдена и нет URL для скачивания. Установи Adoptium JRE " + major +
        " вручную."));
  shell::report_progress(context.app, "java", 91.3f, "Скачиваю JRE 21 (~30 MB)…");
  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  if (ec) return std::unexpected(ModpackError(platform::system_error_text(ec)));

  const fs::path archive_path = cache_dir / "jre.tar.xz";
  if (download.sha256.empty()) {
    PathDownload how;
    how.max_bytes = runtime_download_cap;
    how.abort = context.abort;
    if (auto ok = download_to_path(context.client, download.url, archive_path, how); !ok)
      return std::unexpected(std::move(ok.error()));
    // The archive is unpacked and run: without a digest to check it against, it is not used.
    return std::unexpected(
        ModpackError(std::string("the manifest gives no SHA-256 for the Java runtime")));
  }
  net::VerifiedDownload request;
  request.url = download.url;
  request.target = archive_path;
  request.expected_hex = download.sha256;
  request.max_bytes = runtime_download_cap;
  request.abort = context.abort;
  auto got = net::download_verified(context.client, request);
  if (!got) {
    const net::DownloadFailure& failure = got.error();
    drop_partial_after_abort(failure, archive_path);
    if (failure.kind == net::DownloadFailure::Kind::mismatch) {
      // The new body never reached the archive's place; what is there is an older download,
      // which must not stay to be taken for this runtime.
      std::error_code ignored;
      // A failed removal is ignored so that the caller still gets the hash mismatch as the error.
      fs::remove(archive_path, ignored);
      return std::unexpected(ModpackError::from_download(
          failure,
          "JRE hash mismatch: expected " + download.sha256 + ", got " + failure.actual_hex));
    }
    if (failure.kind == net::DownloadFailure::Kind::too_large)
      return std::unexpected(
          ModpackError::from_download(failure, too_large_text(download.url, runtime_download_cap)));
    return std::unexpected(ModpackError::from_download(failure, failure.text));
  }

  // The task holds its own copies of the paths and the URL, but abort is copied as a pointer, so
  // the token must outlive the task.
  auto unpacked = context.blocking.try_run(
      [archive_path, game_dir, url = download.url, abort = context.abort, bounds = context.unpack] {
        return unpack_jre_blocking(archive_path, game_dir, url, abort, bounds);
      });
  if (!unpacked) return std::unexpected(std::move(unpacked.error()));
  // Unpacking without an error is not enough: the archive goes into game_dir, so it must itself
  // hold a top folder "jre" with a bin/java of the right major version. Anything else ends in the
  // error below.
  if (java_version_matches(local, java.major, context.probe_limit)) return local;
  return std::unexpected(
      ModpackError("JRE распакована, но " + shell::path_text(local) + " не появился"));
}

}  // namespace omra::modpack
