/*
 * Gathers the values that identify a machine: the machine id, the root volume's UUID, the
 * processor's data and the network adapters' addresses. File paths are taken below a given root,
 * so a test tree can stand in for the real system. The volume is found by reading the mount on "/"
 * from mountinfo and then looking for the by-uuid link that leads to the same device. A source
 * that cannot be read leaves its own value empty and does not stop the others.
 */
#include "platform/machine_identity.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace omra::platform {

namespace {

namespace fs = std::filesystem;

// Reads to the end without asking for the size, since files under /proc report a size of 0.
std::optional<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// Mount points in mountinfo write blank, tab, line feed and backslash as octal escapes.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      auto a = field[i + 1], b = field[i + 2], c = field[i + 3];
      // The first digit stops at 3 so that the value fits a byte. "\040" gives 0*64 + 4*8 + 0 =
      // 32, a blank; anything else is copied as it stands.
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

struct RootMount {
  unsigned major = 0;
  unsigned minor = 0;
  std::string source;
};

// In "36 35 8:2 / / rw shared:1 - ext4 /dev/sda2 rw", field 2 is the device number 8:2, field 4
// the mount point, and the source stands two places after the "-".
std::optional<RootMount> find_root_mount(const fs::path& root) {
  auto text = read_whole_file(root / "proc/self/mountinfo");
  if (!text) return std::nullopt;
  std::optional<RootMount> found;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string_view> fields;
    std::string_view rest(line);
    while (!rest.empty()) {
      auto space = rest.find(' ');
      fields.push_back(rest.substr(0, space));
      if (space == std::string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
    if (fields.size() < 5 || unescape_mount_field(fields[4]) != "/") continue;
    // The number of optional fields before the "-" varies, so it has to be searched for.
    auto sep = std::find(fields.begin() + 5, fields.end(), std::string_view("-"));
    if (sep == fields.end() || std::distance(sep, fields.end()) < 3) continue;
    RootMount mount;
    auto dev = fields[2];
    auto colon = dev.find(':');
    if (colon == std::string_view::npos) continue;
    auto [p1, e1] = std::from_chars(dev.data(), dev.data() + colon, mount.major);
    auto [p2, e2] = std::from_chars(dev.data() + colon + 1, dev.data() + dev.size(), mount.minor);
    if (e1 != std::errc() || e2 != std::errc() || p2 != dev.data() + dev.size()) continue;
    mount.source = unescape_mount_field(*(sep + 2));
    found = std::move(mount);  // a later mount on "/" hides the earlier ones
  }
  return found;
}

// Follows links of the last component lexically inside `root`, so that a link in a test tree
// never leads out of it. `inside` is an absolute path as the system inside `root` sees it.
fs::path resolve_in_root(const fs::path& root, fs::path inside) {
  inside = inside.lexically_normal();
  // The limit ends a loop of links that point at each other.
  for (int hop = 0; hop < 16; ++hop) {
    std::error_code ec;
    const fs::path full = root / inside.relative_path();
    if (!fs::is_symlink(fs::symlink_status(full, ec))) break;
    fs::path target = fs::read_symlink(full, ec);
    if (ec) break;
    // A relative target counts from the link's folder: "../../sda2" in /dev/disk/by-uuid becomes
    // /dev/sda2.
    inside = target.is_absolute() ? target.lexically_normal()
                                  : (inside.parent_path() / target).lexically_normal();
  }
  return inside;
}

}  // namespace

std::optional<std::string> read_machine_id(const fs::path& root) {
  return read_whole_file(root / "etc/machine-id");
}

std::optional<std::string> read_root_volume_uuid(const fs::path& root) {
  auto mount = find_root_mount(root);
  if (!mount) return std::nullopt;
  const fs::path by_uuid = root / "dev/disk/by-uuid";
  // A source that is no path, such as "tmpfs", leaves this empty and turns the comparison by path
  // off.
  const fs::path source = mount->source.empty() || mount->source[0] != '/'
                              ? fs::path()
                              : resolve_in_root(root, mount->source);
  std::error_code ec;
  fs::directory_iterator it(by_uuid, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& entry : it) names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting makes the choice the same on each run when several
  // names match.
  std::sort(names.begin(), names.end());
  std::optional<std::string> by_path;
  for (const auto& name : names) {
    const fs::path device = resolve_in_root(root, fs::path("/dev/disk/by-uuid") / name);
    struct stat st {};
    // An equal device number settles it at once. The path match is only kept as a fallback, for
    // file systems such as btrfs whose mountinfo number is not that of the block device.
    if (::stat((root / device.relative_path()).c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
        st.st_rdev == makedev(mount->major, mount->minor))
      return name;
    if (!by_path && !source.empty() && device == source) by_path = name;
  }
  return by_path;
}

std::vector<std::vector<std::uint8_t>> read_adapter_addresses(const fs::path& root) {
  std::vector<std::vector<std::uint8_t>> out;
  std::error_code ec;
  fs::directory_iterator it(root / "sys/class/net", ec);
  if (ec) return out;
  std::vector<fs::path> adapters;
  for (const auto& entry : it) adapters.push_back(entry.path());
  // Keeps the order of the addresses independent of the directory's order.
  std::sort(adapters.begin(), adapters.end());
  for (const auto& adapter : adapters) {
    auto text = read_whole_file(adapter / "address");
    // An adapter whose address cannot be read or parsed is left out, so positions in the result do
    // not correspond to adapters.
    if (!text) continue;
    if (auto bytes = parse_hardware_address(*text)) out.push_back(std::move(*bytes));
  }
  return out;
}

MachineIdentity read_machine_identity(const fs::path& root) {
  MachineIdentity id;
  id.machine_id = read_machine_id(root);
  if (auto uuid = read_root_volume_uuid(root)) id.volume_serial = volume_serial_from_uuid(*uuid);
  // Comes from the running processor and does not depend on root.
  id.cpu = read_cpuid();
  id.adapter_addresses = read_adapter_addresses(root);
  return id;
}

}  // namespace omra::platform
