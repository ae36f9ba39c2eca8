// The listening socket both servers start with.
#pragma once

#include <cstdint>
#include <string_view>

namespace omra::site {

// A listening TCP socket on 127.0.0.1:`port` (0: a port the system picks); `bound` receives
// the port it got. A fixed port is taken again at once after a restart, past the old
// connections' waits. Throws std::runtime_error "{who}: cannot listen on 127.0.0.1:{port}:
// {cause}".
int listen_on_loopback(std::uint16_t port, std::uint16_t& bound, std::string_view who);

}  // namespace omra::site
