// The listening socket both servers start with.
#pragma once

#include <cstdint>
#include <string_view>

#include "site/socket_handle.hpp"

namespace omra::site {

// A listening TCP socket on 127.0.0.1:`port` (0: a port the system picks); `bound` receives
// the port it got. A fixed port is taken again at once after a restart, past the old
// connections' waits, and on Windows no other program may bind it meanwhile. Throws
// std::runtime_error "{who}: cannot listen on 127.0.0.1:{port}: {cause}".
Socket listen_on_loopback(std::uint16_t port, std::uint16_t& bound, std::string_view who);

// Lets a listener bound to a fixed port have it again while the connections of an earlier one
// wait out their time: SO_REUSEADDR here, SO_EXCLUSIVEADDRUSE on Windows, where SO_REUSEADDR
// would let a second program bind the same port.
void take_fixed_port_again(Socket socket);

}  // namespace omra::site
