// The game's Java command line, built from the version files' arguments (with their rules and
// placeholders), the launcher's own additions (heap, join ticket, the server to join), the
// manifest's Java options and the user's settings.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "formats/modpack_manifest.hpp"
#include "formats/stored_records.hpp"
#include "json/value.hpp"
#include "modpack/game_files.hpp"
#include "modpack/java_runtime.hpp"
#include "modpack/version_arguments.hpp"
#include "platform/process.hpp"

namespace omra::modpack {

// The JVM property that carries the join ticket.
inline constexpr std::string_view ticket_property = "-Dquill.ticket=";

// The name-based (version 3) UUID of "OfflinePlayer:" + nickname, 8-4-4-4-12 lowercase.
std::string offline_uuid(std::string_view nickname);

// The heap size: the stored one when it is at least 1024 MB, else the automatic one.
std::uint64_t heap_mb(std::optional<std::uint32_t> stored, std::uint64_t automatic);

struct CommandInputs {
  std::filesystem::path game_dir;
  const formats::Manifest& manifest;
  std::string nickname;
  std::string session_token;
  std::filesystem::path java;
  const VersionFiles& versions;
  const std::vector<LibraryEntry>& vanilla_libraries;
  const std::vector<LibraryEntry>& loader_libraries;
  std::optional<std::uint16_t> tunnel_port;
  formats::Settings settings;
  std::uint64_t automatic_heap_mb = 2048;
  const PlatformRules& rules = host_rules();
};

struct JavaCommand {
  platform::ProcessSpec process;
  // The command line as it may be logged: the join ticket's value left out.
  std::string loggable() const;
};

std::expected<JavaCommand, std::string> build_java_command(const CommandInputs& inputs);

}  // namespace omra::modpack
