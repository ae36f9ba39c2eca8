// The settings of one build of the launcher, as one value.
// Release code reads them through `Config`; tests replace them through code only.
#pragma once

#include <string>

namespace omra {

// The outside hosts whose files the Minecraft flow fetches from the launcher host's mirror
// instead, each the published host name of its role, compared byte for byte.
struct MirroredHosts {
  std::string neoforge_maven;
  std::string version_meta;
  std::string game_data;
  std::string libraries;
  std::string launcher_meta;
  std::string asset_resources;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string app_id;
  std::string publisher;
  std::string site_host;
  std::string api_base_url;
  std::string file_host_base_url;
  std::string launcher_host_url;
  std::string portal_url;
  std::string release_pubkey_b64;
  std::string request_key_hex;
  std::string extra_ca_file;
  // The game client's settings file, written for the tunnel on every Play (3504 bytes).
  std::string l2_client_settings;
  MirroredHosts mirrored_hosts;

  // The title of the main window; the single-instance guard looks for exactly this.
  std::string main_window_title() const;
  // The file host's launcher folder, which holds updates.json and the launcher downloads.
  std::string launcher_folder_url() const;
  // The launcher host's mirror of the outside hosts, and its prebaked loader bundles.
  std::string mirror_base_url() const;
  std::string prebaked_bundles_url() const;
};

// The values this build was configured with.
const Config& build_config();

}  // namespace omra
