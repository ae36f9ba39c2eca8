#include "platform/connection_owner.hpp"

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
