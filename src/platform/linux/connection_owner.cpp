/*
 * Finds which process holds the other end of a local TCP connection, in two steps: from the pair
 * of addresses to the socket's inode, and from the inode to a process with a descriptor open on
 * it. The inode comes from the kernel's socket diagnostics or, failing that, from the tables under
 * /proc/net. The process comes from walking the descriptor links of each process under /proc, and
 * its executable from its "exe" link. A separate check compares a process's effective user with
 * ours.
 */
#include "platform/connection_owner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/file_io.hpp"
#include "platform/system_error_text.hpp"

namespace omra::platform {

namespace {

// Reads to the end of the stream instead of asking for the size first, because files under /proc
// report a size of 0.
std::expected<std::string, std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path + ": " + errno_text(errno));
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Sorted, so that when several processes share a socket the lowest pid is found first. The list is
// empty when /proc cannot be opened.
std::vector<int> process_ids() {
  std::vector<int> pids;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return pids;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    int pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a number: "42" is taken, while "42x" stops the parse before its end
    // and is skipped.
    if (ec == std::errc() && end == name.data() + name.size() && pid > 0) pids.push_back(pid);
  }
  ::closedir(dir);
  std::sort(pids.begin(), pids.end());
  return pids;
}

// A process that has ended, or whose descriptors we may not list, counts as not holding the
// socket, so the search goes on to the next one.
bool holds_socket(int pid, std::string_view link_text) {
  std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  UniqueFd opened(::open(fd_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened) return false;
  DIR* dir = ::fdopendir(opened.get());
  if (dir == nullptr) return false;
  // From here the directory stream owns the descriptor, and a second close by UniqueFd could hit
  // an unrelated file. Had fdopendir failed, UniqueFd would still have closed it.
  const int dir_fd = opened.release();  // closedir closes it
  bool found = false;
  std::array<char, 64> target{};
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    ssize_t n = ::readlinkat(dir_fd, entry->d_name, target.data(), target.size());
    // readlinkat adds no terminating null and cuts long targets off, so the length is compared
    // too. The longest text sought is 8 + 20 + 1 = 29 characters, well inside the 64 of the
    // buffer.
    if (n > 0 && static_cast<std::size_t>(n) == link_text.size() &&
        std::string_view(target.data(), static_cast<std::size_t>(n)) == link_text) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

std::expected<std::string, std::string> executable_of(int pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::unexpected("cannot read " + link + ": " + errno_text(errno));
    // A result that fills the buffer may have been cut off, so it is read again with twice the
    // room: 4096, then 8192 bytes.
    if (static_cast<std::size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string endpoint_text(Ipv4Endpoint e) {
  return std::to_string(e.address >> 24) + "." + std::to_string((e.address >> 16) & 0xff) + "." +
         std::to_string((e.address >> 8) & 0xff) + "." + std::to_string(e.address & 0xff) + ":" +
         std::to_string(e.port);
}

}  // namespace

namespace detail {

// No value means only that the diagnostics gave no usable answer, not that the connection is
// absent; the caller then reads the tables.
std::optional<std::uint64_t> socket_inode_by_address(Ipv4Endpoint local, Ipv4Endpoint remote) {
  UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag) return std::nullopt;
  // The kernel answers at once; the limit only keeps a misbehaving one from holding us.
  timeval limit{1, 0};
  ::setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without NLM_F_DUMP this asks for the one socket that matches the addresses and ports below,
  // not for a list.
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  // An IPv4 lookup also finds a dual-stack socket connected to an IPv4 address.
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0u;
  // The kernel expects ports and addresses in network byte order, while Ipv4Endpoint holds them in
  // host order.
  ask.request.id.idiag_sport = htons(local.port);
  ask.request.id.idiag_dport = htons(remote.port);
  ask.request.id.idiag_src[0] = htonl(local.address);
  ask.request.id.idiag_dst[0] = htonl(remote.address);
  // The cookie would pin one particular socket; we do not know it, so this value tells the kernel
  // not to compare it.
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof ask))
    return std::nullopt;

  // The bytes are read in place as message headers, so the buffer needs their alignment.
  alignas(nlmsghdr) std::array<char, 8192> answer{};
  const ssize_t got = ::recv(diag.get(), answer.data(), answer.size(), 0);
  // A receive that hits the time limit returns -1 and ends here too.
  if (got <= 0) return std::nullopt;
  auto left = static_cast<unsigned int>(got);
  for (auto* h = reinterpret_cast<nlmsghdr*>(answer.data()); NLMSG_OK(h, left);
       h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // an error or the end
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    // A socket waiting out its time after the close has no inode.
    if (found->idiag_inode == 0) return std::nullopt;
    return found->idiag_inode;
  }
  return std::nullopt;
}

}  // namespace detail

// An error means that the user could not be determined, which callers must keep apart from
// `false`, a process of another user.
std::expected<bool, std::string> runs_as_this_user(int pid) {
  auto status = read_file("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::unexpected(status.error());
  // "Uid:" then the real, effective, saved and file system user ids.
  std::istringstream lines(*status);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream ids(line.substr(4));
    unsigned long real = 0, effective = 0;
    // The real id is read only to get to the effective one: "Uid: 1000 0 0 0" compares 0. A line
    // without two numbers ends in the error below.
    if (!(ids >> real >> effective)) break;
    return effective == static_cast<unsigned long>(::geteuid());
  }
  return std::unexpected("no user in the status of process " + std::to_string(pid));
}

std::expected<ConnectionOwner, std::string> find_connection_owner(Ipv4Endpoint peer,
                                                                  Ipv4Endpoint local) {
  // The connecting socket sees the roles the other way round: its local end is our peer.
  std::optional<std::uint64_t> inode = detail::socket_inode_by_address(peer, local);
  // Without an answer (no socket diagnostics, or none that names the socket) the tables are
  // read, so a refusal still rests on the kernel's whole list.
  if (!inode) {
    auto table = read_file("/proc/net/tcp");
    if (!table) return std::unexpected(table.error());
    inode = find_socket_inode(*table, peer, local);
  }
  // Dual-stack sockets are listed with the IPv6 ones; a system without IPv6 has no table.
  if (!inode)
    if (auto table6 = read_file("/proc/net/tcp6")) inode = find_socket_inode(*table6, peer, local);
  if (!inode)
    return std::unexpected("no socket connects " + endpoint_text(peer) + " to " +
                           endpoint_text(local));

  // The text /proc shows as the target of a socket's descriptor: inode 12345 gives
  // "socket:[12345]".
  std::string link_text = "socket:[" + std::to_string(*inode) + "]";
  for (int pid : process_ids()) {
    if (!holds_socket(pid, link_text)) continue;
    auto exe = executable_of(pid);
    // The first holder decides: when its executable cannot be read the search fails and does not
    // pass on to another process sharing the socket.
    if (!exe) return std::unexpected(exe.error());
    return ConnectionOwner{pid, std::move(*exe)};
  }
  return std::unexpected("no process holds " + link_text);
}

}  // namespace omra::platform
