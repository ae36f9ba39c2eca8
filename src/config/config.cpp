/*
 * Derives the window title and a few URLs from the configured values and builds the one shared
 * `Config` from the build settings.
 */
#include "config/config.hpp"

#include "omra/build_settings.hpp"

namespace omra {

std::string Config::main_window_title() const { return "Lineage II — " + site_host; }

std::string Config::launcher_folder_url() const { return file_host_base_url + "/launcher"; }

std::string Config::mirror_base_url() const { return launcher_host_url + "/mirror"; }

std::string Config::prebaked_bundles_url() const { return launcher_host_url + "/mirror/prebaked"; }

const Config& build_config() {
  namespace b = build_settings;
  // Built on the first call, once even with several threads. The values are matched to the fields
  // of `Config` by position, so both orders must change together. The client settings are taken
  // with an explicit length, so zero bytes inside them survive.
  static const Config config{
      b::product_name,
      b::version,
      b::app_id,
      b::publisher,
      b::site_host,
      b::api_base_url,
      b::file_host_base_url,
      b::launcher_host_url,
      b::portal_url,
      b::release_pubkey_b64,
      b::request_key_hex,
      b::extra_ca_file,
      std::string(b::l2_client_settings, sizeof(b::l2_client_settings) - 1),
      MirroredHosts{b::mirror_host_neoforge_maven, b::mirror_host_version_meta,
                    b::mirror_host_game_data, b::mirror_host_libraries,
                    b::mirror_host_launcher_meta, b::mirror_host_asset_resources}};
  return config;
}

}  // namespace omra
