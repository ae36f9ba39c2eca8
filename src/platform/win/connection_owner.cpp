#include "platform/connection_owner.hpp"

// clang-format off
// The system headers build on one another: this order.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <vector>

#include "platform/system_error_text.hpp"
#include "platform/win/wide.hpp"

namespace omra::platform {

namespace {

std::string endpoint_text(Ipv4Endpoint e) {
  return std::to_string(e.address >> 24) + "." + std::to_string((e.address >> 16) & 0xff) + "." +
         std::to_string((e.address >> 8) & 0xff) + "." + std::to_string(e.address & 0xff) + ":" +
         std::to_string(e.port);
}

std::expected<std::vector<std::uint8_t>, std::string> tcp_owner_table() {
  // The table may grow between asking for its size and fetching it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = 0;
    DWORD r = ::GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
    if (r != ERROR_INSUFFICIENT_BUFFER && r != NO_ERROR)
      return std::unexpected(
          "GetExtendedTcpTable: " +
          system_error_text(std::error_code(static_cast<int>(r), std::system_category())));
    if (size == 0) return std::unexpected(std::string("GetExtendedTcpTable: empty table"));
    std::vector<std::uint8_t> table(size, 0);
    r = ::GetExtendedTcpTable(table.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
    if (r == NO_ERROR) {
      table.resize(size);
      return table;
    }
    if (r != ERROR_INSUFFICIENT_BUFFER)
      return std::unexpected(
          "GetExtendedTcpTable: " +
          system_error_text(std::error_code(static_cast<int>(r), std::system_category())));
  }
  return std::unexpected(std::string("GetExtendedTcpTable: the table kept growing"));
}

}  // namespace

std::expected<ConnectionOwner, std::string> owner_in_table(std::span<const std::uint8_t> table,
                                                           Ipv4Endpoint peer, Ipv4Endpoint local) {
  auto rows = parse_tcp_owner_table(table);
  if (!rows) return std::unexpected(std::string("damaged TCP table"));
  // The connecting socket sees the roles the other way round: its local end is our peer.
  auto pid = find_owner_pid(*rows, peer, local);
  if (!pid)
    return std::unexpected("no socket connects " + endpoint_text(peer) + " to " +
                           endpoint_text(local));
  if (*pid == 0) return std::unexpected(std::string("the system names no owner of the socket"));
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid);
  if (process == nullptr)
    return std::unexpected("cannot open process " + std::to_string(*pid) + ": " +
                           system_error_text(win::last_error()));
  std::wstring buffer(32768, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  const BOOL ok = ::QueryFullProcessImageNameW(process, 0, buffer.data(), &size);
  const auto error = win::last_error();
  ::CloseHandle(process);
  if (!ok)
    return std::unexpected("cannot read the image of process " + std::to_string(*pid) + ": " +
                           system_error_text(error));
  buffer.resize(size);
  return ConnectionOwner{static_cast<int>(*pid), win::narrow(buffer)};
}

std::expected<ConnectionOwner, std::string> find_connection_owner(Ipv4Endpoint peer,
                                                                  Ipv4Endpoint local) {
  auto table = tcp_owner_table();
  if (!table) return std::unexpected(table.error());
  return owner_in_table(*table, peer, local);
}

}  // namespace omra::platform
