// The trust anchors of the launcher's local TLS tunnels: the public roots built into the
// launcher, plus, in test and demo builds only, the extra authority file those builds name.
#pragma once

#include <string>
#include <string_view>

namespace omra::tunnel {

// The built-in roots as PEM text, followed by the content of `extra_ca_file` when it is not
// empty. A file that cannot be read adds nothing (and is logged).
std::string tunnel_trust_anchors_pem(std::string_view extra_ca_file);

}  // namespace omra::tunnel
