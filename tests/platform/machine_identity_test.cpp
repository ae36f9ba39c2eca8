/*
 * Checks how identifying facts about a machine are read: its machine id, the uuid of the root
 * volume, adapter addresses and processor data. The readers of files take a root folder, so the
 * tests build a small copy of /etc, /proc, /dev and /sys below a temporary one and add to it step
 * by step. The parsers for volume serials and hardware addresses are tried on plain texts. The
 * processor test alone asks the real machine.
 */
#include "platform/machine_identity.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>

namespace omra::platform {
namespace {

namespace fs = std::filesystem;

struct FakeTree : ::testing::Test {
  fs::path root;
  FakeTree() {
    // Counts the fixtures made in this process. With the process id it gives each test its own
    // folder, even when test programs run side by side.
    static std::atomic<int> n{0};
    root = fs::temp_directory_path() /
           ("omra-mi-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~FakeTree() override { fs::remove_all(root); }

  void put(const std::string& rel, const std::string& content) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << content;
  }
  void link(const std::string& rel, const std::string& target) {
    fs::create_directories((root / rel).parent_path());
    // The target is stored as written, so a relative one is resolved from the link's own folder:
    // `../dm-0` in dev/mapper means dev/dm-0.
    fs::create_symlink(target, root / rel);
  }
};

// In each line the fifth field is the mount point, and the device follows the type after the lone
// `-`. The fourth field is `/` throughout, so it cannot tell the root mount apart. The optional
// fields before the `-` vary from none to two, so the device has no fixed column. `\040` is a
// space written in octal. Two lines mount on `/`, and the later one covers the earlier.
constexpr const char* mounts =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "25 1 8:1 / / ro,relatime - ext4 /dev/sda1 rw\n"
    "26 25 8:17 / /my\\040root rw shared:1 - ext4 /dev/sdb1 rw\n"
    "27 1 254:0 / / rw,relatime shared:2 master:1 - ext4 /dev/mapper/root rw,discard\n";

TEST_F(FakeTree, MachineIdIsTheFileAsItStands) {
  // A missing file gives no value, while a present one is returned with its line break.
  EXPECT_EQ(read_machine_id(root), std::nullopt);
  put("etc/machine-id", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
  EXPECT_EQ(read_machine_id(root), "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
}

TEST_F(FakeTree, RootVolumeIsTheLastRootMountResolvedThroughLinks) {
  EXPECT_EQ(read_root_volume_uuid(root), std::nullopt);
  put("proc/self/mountinfo", mounts);
  EXPECT_EQ(read_root_volume_uuid(root), std::nullopt);  // no by-uuid folder

  put("dev/sda1", "");
  put("dev/dm-0", "");
  link("dev/mapper/root", "../dm-0");
  link("dev/disk/by-uuid/1111-AAAA", "../../sda1");
  link("dev/disk/by-uuid/0b3e4f2a-9c1d-4e5f-8a7b-6c5d4e3f2a1b", "../../dm-0");
  // The last `/` mount names /dev/mapper/root, a link to dev/dm-0. The by-uuid entry that leads to
  // the same dev/dm-0 gives the answer, so both sides must be resolved before they are compared.
  EXPECT_EQ(read_root_volume_uuid(root), "0b3e4f2a-9c1d-4e5f-8a7b-6c5d4e3f2a1b");

  // The earlier mount on "/" when it is the only one.
  put("proc/self/mountinfo", "25 1 8:1 / / ro,relatime - ext4 /dev/sda1 rw\n");
  EXPECT_EQ(read_root_volume_uuid(root), "1111-AAAA");

  // A source that names no device in by-uuid (an overlay, say) has no serial.
  put("proc/self/mountinfo", "1 0 0:50 / / rw - overlay overlay rw\n");
  EXPECT_EQ(read_root_volume_uuid(root), std::nullopt);
}

TEST_F(FakeTree, AdapterAddressesFromSysClassNet) {
  EXPECT_TRUE(read_adapter_addresses(root).empty());
  put("sys/class/net/eth0/address", "02:fc:00:00:00:01\n");
  put("sys/class/net/lo/address", "00:00:00:00:00:00\n");
  put("sys/class/net/tun0/address", "\n");
  put("sys/class/net/ib0/address", "80:00:02:08:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0a:0b:0c\n");
  put("sys/class/net/weird/address", "not an address\n");
  fs::create_directories(root / "sys/class/net/noaddr");
  const auto addresses = read_adapter_addresses(root);
  // `weird` is dropped because its text does not parse, and `noaddr` because it has no address
  // file. `tun0` stays with an empty address, and the all-zero one of `lo` stays too.
  ASSERT_EQ(addresses.size(), 4u);  // eth0, ib0, lo, tun0 in name order
  EXPECT_EQ(addresses[0], (std::vector<std::uint8_t>{0x02, 0xfc, 0, 0, 0, 1}));
  EXPECT_EQ(addresses[1].size(), 20u);
  EXPECT_EQ(addresses[2], std::vector<std::uint8_t>(6, 0));
  EXPECT_TRUE(addresses[3].empty());
}

TEST(VolumeSerial, FromUuidTexts) {
  struct Case {
    const char* uuid;
    std::optional<std::uint32_t> serial;
  } cases[] = {
      {"ABCD-1234", 0xABCD1234u},                             // FAT: the serial itself
      {"0b3e4f2a-9c1d-4e5f-8a7b-6c5d4e3f2a1b", 0x0b3e4f2au},  // UUID: its first 32 bits
      {"0123456789ABCDEF", 0x89ABCDEFu},                      // NTFS: the low half
      {"0000abcd", 0x0000abcdu},
      {"ABC-123", std::nullopt},
      {"", std::nullopt},
      {"ABCD-12G4", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(volume_serial_from_uuid(c.uuid), c.serial) << c.uuid;
}

TEST(HardwareAddress, ParsesColonSeparatedPairs) {
  using Bytes = std::vector<std::uint8_t>;
  EXPECT_EQ(parse_hardware_address("aa:BB:0c:dd:ee:ff\n"),
            (Bytes{0xaa, 0xbb, 0x0c, 0xdd, 0xee, 0xff}));
  EXPECT_EQ(parse_hardware_address("00:11"), (Bytes{0x00, 0x11}));
  // An empty text is an address of no bytes, which differs from the no-value answer for malformed
  // text.
  EXPECT_EQ(parse_hardware_address(""), Bytes{});
  EXPECT_EQ(parse_hardware_address("\n"), Bytes{});
  // Refused here are single digits, a missing pair at the end or in the middle, a wrong or absent
  // separator, and letters that are not hexadecimal.
  for (const char* bad : {"a:bb", "aa:", "aa-bb", "aa:bb:", "zz", "aabb", "aa::bb"})
    EXPECT_EQ(parse_hardware_address(bad), std::nullopt) << bad;
}

#if defined(__x86_64__) || defined(__i386__)
TEST(Cpuid, TheProcessorNamesItself) {
  const auto leaves = read_cpuid();
  // The values differ between processors, so the test asks only that they are filled in.
  EXPECT_GT(leaves.max_leaf, 0u);
  EXPECT_NE(leaves.vendor, (std::array<std::uint8_t, 12>{}));
  EXPECT_NE(leaves.signature, 0u);
}
#endif

}  // namespace
}  // namespace omra::platform
