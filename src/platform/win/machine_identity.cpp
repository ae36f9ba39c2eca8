/*
 * Gathers traits that describe this computer: a registry text, a volume serial number, processor
 * data and network adapter addresses. read_machine_identity calls the readers one after another,
 * and none depends on another's result. A source that cannot be read leaves an empty optional or
 * list instead of stopping the rest, so callers must expect a partly filled identity.
 */
#include "platform/machine_identity.hpp"

// clang-format off
// The system headers build on one another: this order.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>

#include "platform/win/wide.hpp"

namespace omra::platform {

std::optional<std::string> read_machine_guid() {
  BOOL wow64 = FALSE;
  if (!::IsWow64Process(::GetCurrentProcess(), &wow64)) return std::nullopt;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
    return std::nullopt;
  std::optional<std::string> out;
  DWORD type = 0, size = 0;
  if (::RegQueryValueExW(key, L"MachineGuid", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    // The size is in bytes and the buffer in characters, with one to spare. A text of 36
    // characters stored with its terminator reports 74 bytes, so 38 characters are allocated and
    // 76 bytes offered; the 74 read back make 37 characters, and trimming leaves 36.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (::RegQueryValueExW(key, L"MachineGuid", nullptr, &type,
                           reinterpret_cast<BYTE*>(value.data()), &got) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      value.resize(got / sizeof(wchar_t));
      // The stored text may or may not end in its terminator.
      while (!value.empty() && value.back() == L'\0') value.pop_back();
      out = win::narrow(value);
    }
  }
  ::RegCloseKey(key);
  return out;
}

std::optional<std::uint32_t> read_system_volume_serial() {
  DWORD serial = 0;
  if (!::GetVolumeInformationW(L"C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
    return std::nullopt;
  return serial;
}

std::vector<std::vector<std::uint8_t>> read_adapter_addresses() {
  std::vector<std::vector<std::uint8_t>> out;
  ULONG size = 0;
  ::GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, nullptr, &size);
  if (size == 0) return out;
  // ULONGLONG elements: the records hold 64-bit fields and must be aligned for them.
  std::vector<ULONGLONG> buffer((size + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG));
  auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
  // The adapters may change between the two calls; if the records no longer fit, this one fails
  // and the list stays empty.
  if (::GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, first, &size) != ERROR_SUCCESS) return out;
  // The records are linked inside the buffer, so the addresses are copied out before it goes.
  for (auto* adapter = first; adapter != nullptr; adapter = adapter->Next)
    out.emplace_back(adapter->PhysicalAddress, adapter->PhysicalAddress + 6);
  return out;
}

MachineIdentity read_machine_identity(const std::filesystem::path&) {
  MachineIdentity id;
  id.machine_id = read_machine_guid();
  id.volume_serial = read_system_volume_serial();
  id.cpu = read_cpuid();
  id.adapter_addresses = read_adapter_addresses();
  return id;
}

}  // namespace omra::platform
