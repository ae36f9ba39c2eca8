#include "config/config.hpp"

#include "omra/build_settings.hpp"

namespace omra {

std::string Config::main_window_title() const { return "Lineage II — " + site_host; }

std::string Config::launcher_folder_url() const { return file_host_base_url + "/launcher"; }

const Config& build_config() {
  namespace b = build_settings;
  static const Config config{b::product_name,       b::version,         b::app_id,
                             b::publisher,          b::site_host,       b::api_base_url,
                             b::file_host_base_url, b::launcher_host_url, b::portal_url,
                             b::release_pubkey_b64, b::request_key_hex, b::extra_ca_file,
                             std::string(b::l2_client_settings,
                                         sizeof(b::l2_client_settings) - 1)};
  return config;
}

}  // namespace omra
