#include "platform/connection_owner.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <vector>

namespace omra::platform {

namespace {

// A 32-bit word as it lies in memory in network order, read on this little-endian host.
std::uint32_t network_to_host(std::uint32_t word) { return __builtin_bswap32(word); }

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
    return Ipv4Endpoint{network_to_host(*word), port};
  }
  if (address.size() == 32) {
    std::array<std::uint32_t, 4> words{};
    for (std::size_t i = 0; i < 4; ++i) {
      auto word = parse_hex32(address.substr(i * 8, 8));
      if (!word) return std::nullopt;
      words[i] = *word;
    }
    if (words[0] != 0 || words[1] != 0 || network_to_host(words[2]) != 0x0000ffffu)
      return std::nullopt;
    return Ipv4Endpoint{network_to_host(words[3]), port};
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

std::optional<std::vector<TcpOwnerRow>> parse_tcp_owner_table(std::span<const std::uint8_t> table) {
  auto word = [&table](std::size_t index) {
    std::uint32_t value = 0;
    std::memcpy(&value, table.data() + index * 4, 4);
    return value;
  };
  if (table.size() < 4) return std::nullopt;
  const std::uint32_t count = word(0);
  constexpr std::size_t row_words = 6;
  if ((table.size() / 4 - 1) / row_words < count) return std::nullopt;
  // The port sits in the word's first two bytes, high byte first.
  auto port = [&table](std::size_t index) {
    return static_cast<std::uint16_t>(table[index * 4] << 8 | table[index * 4 + 1]);
  };
  std::vector<TcpOwnerRow> rows;
  rows.reserve(count);
  for (std::size_t r = 0; r < count; ++r) {
    const std::size_t base = 1 + r * row_words;
    rows.push_back(TcpOwnerRow{{network_to_host(word(base + 1)), port(base + 2)},
                               {network_to_host(word(base + 3)), port(base + 4)},
                               word(base + 5)});
  }
  return rows;
}

std::optional<std::uint32_t> find_owner_pid(std::span<const TcpOwnerRow> rows, Ipv4Endpoint local,
                                            Ipv4Endpoint remote) {
  for (const auto& row : rows)
    if (row.local == local && row.remote == remote) return row.pid;
  return std::nullopt;
}

}  // namespace omra::platform
