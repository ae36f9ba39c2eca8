// Which process holds the other end of a TCP connection made on this machine: the local
// tunnel admits a connection only when the program that opened it is the game client.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace omra::platform {

// An IPv4 address and port, both in host byte order (127.0.0.1 is 0x7f000001).
struct Ipv4Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;

  friend bool operator==(const Ipv4Endpoint&, const Ipv4Endpoint&) = default;
};

struct ConnectionOwner {
  int pid = 0;
  // The full path of the process's executable image as the system reports it.
  std::string executable;
};

// The process that owns the connecting end of a connection this process accepted (on
// Windows, from the system's IPv4 TCP table with owning processes):
// `peer` is the accepted socket's peer address (the connecting socket's own address) and
// `local` the accepted socket's local address. When several processes hold that socket
// (it was inherited), the one with the lowest id counts, which is the one that made it unless
// ids have wrapped. Fails with the reason when no socket, no holder or no image is found.
std::expected<ConnectionOwner, std::string> find_connection_owner(Ipv4Endpoint peer,
                                                                  Ipv4Endpoint local);

// Whether process `pid` runs as the user this process runs as (on Linux its effective user, on
// Windows the user of its access token); the reason when that cannot be read.
std::expected<bool, std::string> runs_as_this_user(int pid);

// The inode of the socket with exactly this local and remote address in the text of a
// kernel TCP table (/proc/net/tcp, or /proc/net/tcp6 where IPv4 appears mapped into IPv6).
// Rows without an inode (closed sockets waiting out their time) are passed over.
std::optional<std::uint64_t> find_socket_inode(std::string_view table, Ipv4Endpoint local,
                                               Ipv4Endpoint remote);

// One row of the system's IPv4 TCP table with the owning process of each connection.
struct TcpOwnerRow {
  Ipv4Endpoint local;
  Ipv4Endpoint remote;
  std::uint32_t pid = 0;

  friend bool operator==(const TcpOwnerRow&, const TcpOwnerRow&) = default;
};

// The rows of that table as the system fills its buffer: a 32-bit row count, then six 32-bit
// words a row (state, local address, local port, remote address, remote port, owning process),
// the addresses and the ports (in the low half of their word) in network byte order. Nothing
// when the buffer is shorter than its count says.
std::optional<std::vector<TcpOwnerRow>> parse_tcp_owner_table(std::span<const std::uint8_t> table);

// The owning process of the first row with exactly this local and remote address.
std::optional<std::uint32_t> find_owner_pid(std::span<const TcpOwnerRow> rows, Ipv4Endpoint local,
                                            Ipv4Endpoint remote);

#ifndef _WIN32
namespace detail {
// The inode of the TCP socket with exactly this local and remote address, asked of the
// kernel's socket diagnostics by address: one lookup, where /proc/net/tcp formats every
// socket of the system. Nothing when there is no such socket or the kernel cannot be asked.
std::optional<std::uint64_t> socket_inode_by_address(Ipv4Endpoint local, Ipv4Endpoint remote);
}  // namespace detail
#endif

#ifdef _WIN32
namespace detail {
// The system's table call: fills `buffer` when it is given and `*size` bytes are enough,
// otherwise sets `*size` to the bytes needed now; answers a system error code.
using TcpTableCall = std::function<unsigned long(void* buffer, unsigned long* size)>;
// The table's bytes through `call`, asking again while the table grows faster than the
// buffer; fails with the system's error text.
std::expected<std::vector<std::uint8_t>, std::string> fetch_tcp_owner_table(
    const TcpTableCall& call);
}  // namespace detail

// `find_connection_owner` on a table already fetched (the bytes of that buffer): the owning
// process of the connecting end and its image path.
std::expected<ConnectionOwner, std::string> owner_in_table(std::span<const std::uint8_t> table,
                                                           Ipv4Endpoint peer, Ipv4Endpoint local);
#endif

}  // namespace omra::platform
