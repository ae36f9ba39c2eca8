#include "tunnel/tunnel_trust.hpp"

#include <fstream>
#include <sstream>

#include "log/logging.hpp"
#include "tunnel/tls_relay.hpp"

namespace omra::tunnel {

std::string tunnel_trust_anchors_pem(std::string_view extra_ca_file) {
  std::string pem(builtin_trust_roots_pem());
  if (extra_ca_file.empty()) return pem;
  std::ifstream in{std::string(extra_ca_file), std::ios::binary};
  std::ostringstream content;
  content << in.rdbuf();
  if (!in || content.str().empty()) {
    log::root_logger().warn("extra CA file not readable path={}", extra_ca_file);
    return pem;
  }
  if (!pem.empty() && pem.back() != '\n') pem += '\n';
  return pem + content.str();
}

}  // namespace omra::tunnel
