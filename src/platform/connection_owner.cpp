#include "platform/connection_owner.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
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

std::optional<std::uint32_t> parse_hex32(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0100007F:0CEA" (IPv4) or 32 hex digits and a port (IPv6). The kernel prints each 32-bit
// word of the address as it lies in memory, so the words need the network-to-host swap; the
// port is printed in host order already. IPv6 rows count only when they hold a mapped IPv4
// address (::ffff:a.b.c.d), which is what a dual-stack socket connected to 127.0.0.1 shows.
std::optional<Ipv4Endpoint> parse_endpoint(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view address = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  std::uint16_t port = 0;
  auto [pend, pec] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port, 16);
  if (pec != std::errc() || pend != port_text.data() + port_text.size()) return std::nullopt;

  if (address.size() == 8) {
    auto word = parse_hex32(address);
    if (!word) return std::nullopt;
    return Ipv4Endpoint{ntohl(*word), port};
  }
  if (address.size() == 32) {
    std::array<std::uint32_t, 4> words{};
    for (std::size_t i = 0; i < 4; ++i) {
      auto word = parse_hex32(address.substr(i * 8, 8));
      if (!word) return std::nullopt;
      words[i] = *word;
    }
    if (words[0] != 0 || words[1] != 0 || ntohl(words[2]) != 0x0000ffffu) return std::nullopt;
    return Ipv4Endpoint{ntohl(words[3]), port};
  }
  return std::nullopt;
}

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

std::expected<std::string, std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path + ": " + errno_text(errno));
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<int> process_ids() {
  std::vector<int> pids;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return pids;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    int pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec == std::errc() && end == name.data() + name.size() && pid > 0) pids.push_back(pid);
  }
  ::closedir(dir);
  std::sort(pids.begin(), pids.end());
  return pids;
}

bool holds_socket(int pid, std::string_view link_text) {
  std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  UniqueFd opened(::open(fd_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened) return false;
  DIR* dir = ::fdopendir(opened.get());
  if (dir == nullptr) return false;
  const int dir_fd = opened.release();  // closedir closes it
  bool found = false;
  std::array<char, 64> target{};
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    ssize_t n = ::readlinkat(dir_fd, entry->d_name, target.data(), target.size());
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

std::optional<std::uint64_t> find_socket_inode(std::string_view table, Ipv4Endpoint local,
                                               Ipv4Endpoint remote) {
  std::size_t pos = 0;
  while (pos < table.size()) {
    std::size_t end = table.find('\n', pos);
    if (end == std::string_view::npos) end = table.size();
    std::string_view line = table.substr(pos, end - pos);
    pos = end + 1;

    auto fields = split_fields(line);
    // sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode
    if (fields.size() < 10) continue;
    auto row_local = parse_endpoint(fields[1]);
    auto row_remote = parse_endpoint(fields[2]);
    if (!row_local || !row_remote || *row_local != local || *row_remote != remote) continue;
    std::uint64_t inode = 0;
    auto [iend, iec] =
        std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), inode);
    if (iec != std::errc() || iend != fields[9].data() + fields[9].size() || inode == 0) continue;
    return inode;
  }
  return std::nullopt;
}

std::expected<ConnectionOwner, std::string> find_connection_owner(Ipv4Endpoint peer,
                                                                  Ipv4Endpoint local) {
  // The connecting socket sees the roles the other way round: its local end is our peer.
  std::optional<std::uint64_t> inode;
  auto table = read_file("/proc/net/tcp");
  if (!table) return std::unexpected(table.error());
  inode = find_socket_inode(*table, peer, local);
  // Dual-stack sockets are listed with the IPv6 ones; a system without IPv6 has no table.
  if (!inode)
    if (auto table6 = read_file("/proc/net/tcp6")) inode = find_socket_inode(*table6, peer, local);
  if (!inode)
    return std::unexpected("no socket connects " + endpoint_text(peer) + " to " +
                           endpoint_text(local));

  std::string link_text = "socket:[" + std::to_string(*inode) + "]";
  for (int pid : process_ids()) {
    if (!holds_socket(pid, link_text)) continue;
    auto exe = executable_of(pid);
    if (!exe) return std::unexpected(exe.error());
    return ConnectionOwner{pid, std::move(*exe)};
  }
  return std::unexpected("no process holds " + link_text);
}

}  // namespace omra::platform
