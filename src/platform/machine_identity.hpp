// What the machine says about itself, for the device fingerprint.
//
// The Linux sources, each read on its own and absent when it cannot be read:
// - machine id: the content of "etc/machine-id";
// - root volume serial: the file system UUID of the volume mounted at "/". The mount is the
//   last "/" entry of "proc/self/mountinfo"; its UUID is the name of the entry of
//   "dev/disk/by-uuid" that is the same block device (same device number) or, failing that,
//   resolves to the mount's source path. The 32-bit serial is taken from that name by
//   `volume_serial_from_uuid`;
// - processor: the CPUID leaves 0 and 1 of the processor itself;
// - network adapters: the hardware addresses in "sys/class/net/*/address".
// Every path is taken inside `root` ("/" for the running system) so that tests can point the
// readers at a tree of their own.
//
// The Windows sources: the registry value "MachineGuid" of HKEY_LOCAL_MACHINE
// "SOFTWARE\Microsoft\Cryptography" (read in the 64-bit view; nothing when the WOW64 query
// fails), the serial of the volume "C:\", the same CPUID leaves, and the first 6 bytes of the
// physical address field of every adapter the system lists, in its order (`root` is not used
// there).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omra::platform {

struct CpuidLeaves {
  // EAX of leaf 0.
  std::uint32_t max_leaf = 0;
  // EBX, EDX, ECX of leaf 0, in that order.
  std::array<std::uint8_t, 12> vendor{};
  // EAX of leaf 1; 0 when the maximum leaf is 0 (leaf 1 is then not asked for).
  std::uint32_t signature = 0;
};

struct MachineIdentity {
  std::optional<std::string> machine_id;  // as stored, white space included
  std::optional<std::uint32_t> volume_serial;
  CpuidLeaves cpu;
  // One entry per adapter, in directory order, the bytes as the system gives them.
  std::vector<std::vector<std::uint8_t>> adapter_addresses;
};

// Zero leaves (and a zero vendor) on processors without CPUID.
CpuidLeaves read_cpuid();

#ifdef _WIN32
std::optional<std::string> read_machine_guid();
std::optional<std::uint32_t> read_system_volume_serial();
std::vector<std::vector<std::uint8_t>> read_adapter_addresses();
#else
std::optional<std::string> read_machine_id(const std::filesystem::path& root);
std::optional<std::string> read_root_volume_uuid(const std::filesystem::path& root);
std::vector<std::vector<std::uint8_t>> read_adapter_addresses(const std::filesystem::path& root);
#endif
MachineIdentity read_machine_identity(const std::filesystem::path& root = "/");

// The hyphens removed, the hexadecimal digits read as one number: the 64-bit serial of NTFS
// (16 digits) gives its low half, as the system that made it reports it; every other form
// (FAT's "ABCD-1234", a 128-bit UUID) gives its first 8 digits. Nothing for fewer than 8 digits
// or any other character.
std::optional<std::uint32_t> volume_serial_from_uuid(std::string_view uuid);

// "aa:bb:cc:dd:ee:ff" (any number of two-digit groups, either case, a final line feed allowed)
// into bytes; an empty text gives no bytes; nothing for anything else.
std::optional<std::vector<std::uint8_t>> parse_hardware_address(std::string_view text);

}  // namespace omra::platform
