// The game's `options.txt` (created with the launcher's defaults, the modpack's resource
// packs merged into its list) and `servers.dat` (one server, the modpack's). Both are
// written whole through a temporary file and a rename; neither can fail the launch.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/modpack_manifest.hpp"

namespace omra::modpack {

inline constexpr std::string_view default_options_text = "lang:ru_ru\nonlyShowSecureChat:false\n";

// "file/" + the path after "resourcepacks/" for a pack path ("\" read as "/") that begins
// with "resourcepacks/", ends with ".zip" and is at least 18 bytes long.
std::optional<std::string> resource_pack_entry(const formats::ExtraEntry& extra);
std::vector<std::string> resource_pack_entries(const std::vector<formats::ExtraEntry>& extras);
// The items of a cleaned `resourcePacks` value.
std::vector<std::string> split_option_list(std::string_view value);

// The options text with every wanted entry in its `resourcePacks` list, or nothing when it
// already holds them all (the file is then left as it is).
std::optional<std::string> merge_resource_packs(std::string_view text,
                                                const std::vector<std::string>& wanted);

// Creates the file when missing, then merges. A file that cannot be read, or is not UTF-8,
// is left untouched.
void ensure_options_file(const std::filesystem::path& game_dir, const formats::Manifest& manifest);

// The address the game joins: "127.0.0.1:{port}" through the tunnel, else the server's own.
std::string server_address(const formats::ServerSpec& server,
                           std::optional<std::uint16_t> tunnel_port);

// The one-server list in the game's uncompressed NBT form; nothing when the address does not
// fit the format's 16-bit length.
std::optional<std::string> servers_dat_bytes(std::string_view address);

void write_servers_dat(const std::filesystem::path& game_dir, std::string_view address);

}  // namespace omra::modpack
