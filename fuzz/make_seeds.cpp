// make-unpack-seeds FOLDER [SEVEN_ZIP_FOLDER [VERSION_FILES_FOLDER]]: writes the seed archives of
// the unpacker target, each one byte naming the format (0 7z, 1 tar.xz, 2 tar.gz, as in the target)
// followed by the archive. The entries are the hostile kinds a published archive could
// carry: names that climb out, absolute and drive names, names Windows rewrites, links out of
// the destination and writes through them, hard links, devices, pipes, and content past the
// byte limit.
//
// With SEVEN_ZIP_FOLDER it also writes the seeds of the 7z reader's target: archives packed
// by `7zz` in the shapes a publisher makes (solid LZMA2 in several blocks, LZMA, stored,
// packed and plain headers, one folder per file, empty, folders only), each cut into that
// target's input: a flag byte, the header length, the packed streams, the header.
//
// With VERSION_FILES_FOLDER it also writes the seeds of the version-file readers' target:
// the loader's and the vanilla game's version files of the modpack tests' world and the
// shapes the rule tables of those tests use, each pair as loader, a zero byte, vanilla.
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Entry {
  mode_t type;  // AE_IF*
  std::string name;
  std::string content;  // file content, or the link target
  bool hard = false;
};

Entry file_entry(std::string name, std::string content) {
  return {AE_IFREG, std::move(name), std::move(content)};
}
Entry folder_entry(std::string name) { return {AE_IFDIR, std::move(name), {}}; }
Entry symlink_entry(std::string name, std::string target) {
  return {AE_IFLNK, std::move(name), std::move(target)};
}
Entry hardlink_entry(std::string name, std::string target) {
  return {AE_IFREG, std::move(name), std::move(target), true};
}

void check(struct archive* a, int r) {
  if (r < ARCHIVE_WARN)
    throw std::runtime_error(archive_error_string(a) ? archive_error_string(a) : "libarchive");
}

// Returns the archive's bytes. `compression` picks the 7z coder (empty: the writer's LZMA).
std::string write_archive(int format, const std::vector<Entry>& entries,
                          const std::string& compression = {}) {
  std::unique_ptr<struct archive, decltype(&archive_write_free)> w(archive_write_new(),
                                                                   archive_write_free);
  struct archive* a = w.get();
  if (format == 0) {
    check(a, archive_write_set_format_7zip(a));
  } else {
    check(a, archive_write_set_format_pax_restricted(a));
    check(a, format == 1 ? archive_write_add_filter_xz(a) : archive_write_add_filter_gzip(a));
  }
  // The smallest dictionaries: the decoder clears its dictionary for every archive, and a
  // seed's dictionary size is what most mutated inputs keep.
  check(a, archive_write_set_options(a, "compression-level=0"));
  if (!compression.empty())
    check(a, archive_write_set_options(a, ("compression=" + compression).c_str()));
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  check(a, archive_write_open_memory(a, buffer.data(), buffer.size(), &used));
  for (const auto& e : entries) {
    std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                               archive_entry_free);
    archive_entry_copy_pathname(entry.get(), e.name.c_str());
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_filetype(entry.get(), e.type);
    if (e.type == AE_IFLNK) archive_entry_copy_symlink(entry.get(), e.content.c_str());
    if (e.hard) archive_entry_copy_hardlink(entry.get(), e.content.c_str());
    if (e.type == AE_IFCHR) {
      archive_entry_set_rdevmajor(entry.get(), 1);
      archive_entry_set_rdevminor(entry.get(), 3);
    }
    bool has_data = e.type == AE_IFREG && !e.hard;
    if (has_data) archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
    check(a, archive_write_header(a, entry.get()));
    if (has_data && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
  }
  check(a, archive_write_close(a));
  return std::string(buffer.data(), used);
}

void write_text(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint64_t le64(const std::string& bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i)
    v |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return v;
}

// A 7z archive as the 7z target's input; nothing when its header does not fit.
std::optional<std::string> seven_zip_input(const std::string& archive) {
  if (archive.size() < 32) return std::nullopt;
  std::uint64_t offset = le64(archive, 12), size = le64(archive, 20);
  if (size > 0xFFFF || 32 + offset + size > archive.size()) return std::nullopt;
  std::string out(1, '\0');
  out.push_back(static_cast<char>(size & 0xFF));
  out.push_back(static_cast<char>(size >> 8));
  out += archive.substr(32, static_cast<std::size_t>(offset));
  out += archive.substr(static_cast<std::size_t>(32 + offset), static_cast<std::size_t>(size));
  return out;
}

// Content that compresses to little: zeros with a marked line every 64 KiB.
std::string sparse_bytes(std::size_t size, int seed) {
  std::string out(size, '\0');
  for (std::size_t at = 0; at + 16 < size; at += 65536)
    std::snprintf(out.data() + at, 16, "%d:%zu", seed, at);
  return out;
}

// Hand-written 7z headers over stored (copy-coded) folders, so that every CRC they give can
// be right: the shapes a packer writes less often and the mutations of 7zz's archives seldom
// reach (pack CRCs, several folders with or without substreams, sizes and CRCs partly given,
// folders without files, empty files and folders, attributes with Unix modes, times,
// coders our reader declines).
class Header {
 public:
  Header& byte(std::uint8_t b) {
    bytes_.push_back(static_cast<char>(b));
    return *this;
  }
  // The format's variable-length number, in its shortest form.
  Header& number(std::uint64_t v) {
    for (int n = 0; n < 8; ++n) {
      if (v < (std::uint64_t{1} << (7 * (n + 1)))) {
        byte(static_cast<std::uint8_t>((0xFF00u >> n) | (v >> (8 * n))));
        for (int i = 0; i < n; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
      }
    }
    byte(0xFF);
    return le(v, 8);
  }
  Header& le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Header& raw(std::string_view b) {
    bytes_ += b;
    return *this;
  }
  // A bit vector, first item in the highest bit.
  Header& bits(const std::vector<bool>& v) {
    for (std::size_t i = 0; i < v.size(); i += 8) {
      std::uint8_t b = 0;
      for (std::size_t k = 0; k < 8 && i + k < v.size(); ++k)
        if (v[i + k]) b = static_cast<std::uint8_t>(b | (0x80u >> k));
      byte(b);
    }
    return *this;
  }
  // An "all defined" byte (with the bit vector when not all are), then a CRC for each.
  Header& digests(const std::vector<std::optional<std::uint32_t>>& crcs) {
    std::vector<bool> defined;
    for (const auto& c : crcs) defined.push_back(c.has_value());
    defined_vector(defined);
    for (const auto& c : crcs)
      if (c) le(*c, 4);
    return *this;
  }
  Header& defined_vector(const std::vector<bool>& defined) {
    bool all = std::find(defined.begin(), defined.end(), false) == defined.end();
    byte(all ? 1 : 0);
    if (!all) bits(defined);
    return *this;
  }
  // One property of the files info: its id, its size, its bytes.
  Header& property(std::uint8_t id, const Header& body) {
    number(id).number(body.bytes_.size());
    return raw(body.bytes_);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

std::uint32_t crc_of(std::string_view s) {
  return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(s.data()), s.size()));
}

Header names(const std::vector<std::string>& list) {
  Header h;
  h.byte(0);  // kept here, not elsewhere
  for (const auto& name : list) {
    for (char ch : name) h.le(static_cast<unsigned char>(ch), 2);
    h.le(0, 2);
  }
  return h;
}

// Copy coder, or any other by its id and properties.
void folder(Header& h, std::string_view id, std::string_view props = {}) {
  h.number(1);
  h.byte(static_cast<std::uint8_t>(id.size() | (props.empty() ? 0 : 0x20)));
  h.raw(id);
  if (!props.empty()) h.number(props.size()).raw(props);
}

std::string seven_zip_seed(std::uint8_t flags, std::string_view packed, const Header& header) {
  std::string out(1, static_cast<char>(flags));
  out.push_back(static_cast<char>(header.bytes().size() & 0xFF));
  out.push_back(static_cast<char>(header.bytes().size() >> 8));
  out += packed;
  out += header.bytes();
  return out;
}

constexpr std::uint8_t id_end = 0x00, id_header = 0x01, id_main_streams = 0x04, id_files = 0x05,
                       id_pack = 0x06, id_unpack = 0x07, id_substreams = 0x08, id_size = 0x09,
                       id_crc = 0x0A, id_folder = 0x0B, id_unpack_size = 0x0C,
                       id_streams_per_folder = 0x0D, id_empty_stream = 0x0E, id_empty_file = 0x0F,
                       id_anti = 0x10, id_name = 0x11, id_ctime = 0x12, id_mtime = 0x14,
                       id_attributes = 0x15, id_dummy = 0x19;
constexpr std::uint32_t unix_mode = 0x8000;  // the high 16 bits hold a Unix mode

Header times(std::size_t n, bool all) {
  Header h;
  std::vector<bool> defined(n, true);
  if (!all) defined[0] = false;
  h.defined_vector(defined).byte(0);
  for (bool d : defined)
    if (d) h.le(0x01D9000000000000ull, 8);
  return h;
}

std::vector<std::string> hand_written_seeds() {
  const std::string a = "alpha\n", c = "charlie", d = "delta delta";
  std::vector<std::string> out;
  // One stored folder of three files with sizes and CRCs, an empty file, a folder, every
  // entry with Windows or Unix attributes, times and a dummy property.
  {
    Header h;
    h.byte(id_header).byte(id_main_streams);
    h.byte(id_pack).number(0).number(1).byte(id_size).number(a.size() + c.size() + d.size());
    h.byte(id_end);
    h.byte(id_unpack).byte(id_folder).number(1).byte(0);
    folder(h, std::string_view("\x00", 1));
    h.byte(id_unpack_size).number(a.size() + c.size() + d.size()).byte(id_end);
    h.byte(id_substreams).byte(id_streams_per_folder).number(3);
    h.byte(id_size).number(a.size()).number(c.size());
    h.byte(id_crc).digests({crc_of(a), crc_of(c), crc_of(d)}).byte(id_end);
    h.byte(id_end);
    h.byte(id_files).number(5);
    h.property(id_empty_stream, Header().bits({false, true, false, true, false}));
    h.property(id_empty_file, Header().bits({true, false}));
    h.property(id_name, names({"a.txt", "empty.txt", "b/c.txt", "b", "b/d.txt"}));
    Header attributes;
    attributes.defined_vector({true, true, true, true, false}).byte(0);
    attributes.le(0x20, 4).le(0x20 | unix_mode | (0100644u << 16), 4).le(0x20, 4);
    attributes.le(0x10 | unix_mode | (040755u << 16), 4);
    h.property(id_attributes, attributes);
    h.property(id_mtime, times(5, true));
    h.property(id_ctime, times(5, false));
    h.property(id_dummy, Header().byte(0).byte(0));
    h.byte(id_end).byte(id_end);
    out.push_back(seven_zip_seed(0, a + c + d, h));
    out.push_back(seven_zip_seed(1, a + c + d, h));
  }
  // Three stored folders, one file each: CRCs in the pack info and in the unpack info, no
  // substreams info.
  {
    Header h;
    h.byte(id_header).byte(id_main_streams);
    h.byte(id_pack).number(0).number(3).byte(id_size).number(a.size()).number(c.size());
    h.number(d.size()).byte(id_crc).digests({crc_of(a), std::nullopt, crc_of(d)}).byte(id_end);
    h.byte(id_unpack).byte(id_folder).number(3).byte(0);
    for (int i = 0; i < 3; ++i) folder(h, std::string_view("\x00", 1));
    h.byte(id_unpack_size).number(a.size()).number(c.size()).number(d.size());
    h.byte(id_crc).digests({crc_of(a), crc_of(c), crc_of(d)}).byte(id_end);
    h.byte(id_end);
    h.byte(id_files).number(3);
    h.property(id_name, names({"x/1", "x/2", "x/3"}));
    h.byte(id_end).byte(id_end);
    out.push_back(seven_zip_seed(0, a + c + d, h));
    out.push_back(seven_zip_seed(1, a + c + d, h));
  }
  // Two folders with substreams: the first with two files and CRCs only partly given, the
  // second with its CRC in the unpack info and one file, so it is not listed again; then a
  // folder no file takes.
  {
    Header h;
    h.byte(id_header).byte(id_main_streams);
    h.byte(id_pack).number(0).number(3).byte(id_size).number(a.size() + c.size());
    h.number(d.size()).number(1).byte(id_end);
    h.byte(id_unpack).byte(id_folder).number(3).byte(0);
    for (int i = 0; i < 3; ++i) folder(h, std::string_view("\x00", 1));
    h.byte(id_unpack_size).number(a.size() + c.size()).number(d.size()).number(1);
    h.byte(id_crc).digests({std::nullopt, crc_of(d), std::nullopt}).byte(id_end);
    h.byte(id_substreams).byte(id_streams_per_folder).number(2).number(1).number(0);
    h.byte(id_size).number(a.size());
    h.byte(id_crc).digests({crc_of(a), std::nullopt}).byte(id_end);
    h.byte(id_end);
    h.byte(id_files).number(3);
    h.property(id_name, names({"p", "q", "r"}));
    h.property(id_anti, Header());
    h.byte(id_end).byte(id_end);
    out.push_back(seven_zip_seed(0, a + c + d + "z", h));
    out.push_back(seven_zip_seed(1, a + c + d + "z", h));
  }
  // Only entries without bytes: empty files, folders and an anti item vector of none.
  {
    Header h;
    h.byte(id_header).byte(id_files).number(3);
    h.property(id_empty_stream, Header().bits({true, true, true}));
    h.property(id_empty_file, Header().bits({true, false, true}));
    h.property(id_anti, Header().bits({false, false, false}));
    h.property(id_name, names({"e1", "dir", "dir/e2"}));
    h.byte(id_end).byte(id_end);
    out.push_back(seven_zip_seed(0, {}, h));
    out.push_back(seven_zip_seed(1, {}, h));
  }
  // Folders our reader declines, each with what its coders declare: x86 filter before LZMA2,
  // LZMA with a large dictionary, PPMd, and a coder of two streams in.
  const std::pair<std::string, std::string> declined[] = {
      {std::string("\x02\x04\x03\x03\x01\x03\x21\x21\x01\x10", 10), std::string("\x00\x01", 2)},
      {std::string("\x01\x23\x03\x01\x01\x05\x5D\x00\x00\x00\x80", 11), ""},
      {std::string("\x01\x23\x03\x04\x01\x05\x06\x00\x00\x00\x01", 11), ""},
      {std::string("\x01\x14\x03\x03\x01\x1B\x04\x01", 8), std::string("\x00\x01\x02\x03", 4)},
  };
  for (const auto& [coders, tail] : declined) {
    Header h;
    h.byte(id_header).byte(id_main_streams);
    h.byte(id_pack).number(0).number(1).byte(id_size).number(a.size()).byte(id_end);
    h.byte(id_unpack).byte(id_folder).number(1).byte(0).raw(coders).raw(tail);
    h.byte(id_unpack_size).number(a.size());
    if (coders[0] == 0x02) h.number(a.size());
    h.byte(id_end).byte(id_end);
    h.byte(id_files).number(1).property(id_name, names({"f"})).byte(id_end).byte(id_end);
    out.push_back(seven_zip_seed(0, a, h));
  }
  // Declined folders that declare sizes the general reader would reserve: four coders of the
  // call filter whose side stream declares 2^46 bytes, and an encoded header behind an x86
  // filter that declares 2^53.
  {
    Header h;
    h.byte(id_header).byte(id_main_streams);
    h.byte(id_pack).number(0).number(4).byte(id_size);
    for (int i = 0; i < 4; ++i) h.number(1);
    h.byte(id_end);
    h.byte(id_unpack).byte(id_folder).number(1).byte(0).number(4);
    for (int i = 0; i < 3; ++i) h.byte(0x01).byte(0x00);
    h.byte(0x14).raw(std::string("\x03\x03\x01\x1B", 4)).number(4).number(1);
    h.number(5).number(0).number(4).number(1).number(3).number(2);
    h.number(0).number(1).number(2).number(6);
    h.byte(id_unpack_size).number(std::uint64_t{1} << 46).number(1).number(1).number(1);
    h.byte(id_end).byte(id_substreams).byte(id_end).byte(id_end);
    h.byte(id_files).number(1).property(id_name, names({"f"})).byte(id_end).byte(id_end);
    out.push_back(seven_zip_seed(0, "abcd", h));
  }
  {
    Header h;
    h.byte(0x17).byte(id_pack).number(0).number(1).byte(id_size).number(1).byte(id_end);
    h.byte(id_unpack).byte(id_folder).number(1).byte(0);
    h.raw(std::string("\x02\x04\x03\x03\x01\x03\x01\x00\x00\x01", 10));
    h.byte(id_unpack_size).number(std::uint64_t{1} << 53).number(1).byte(id_end).byte(id_end);
    out.push_back(seven_zip_seed(0, "x", h));
  }
  return out;
}

// One stored folder of two files, built from knobs so that each hostile shape below differs
// from a well-formed archive in one point.
struct Knobs {
  std::string coders = std::string("\x01\x01\x00", 3);  // one folder's coders
  std::uint64_t folders = 1;
  std::vector<std::uint64_t> pack_sizes = {13};
  std::uint64_t pack_pos = 0;
  std::string pack_extra;  // before the pack info's end
  std::uint8_t external = 0;
  bool unpack_sizes = true;
  std::uint64_t unpack_size = 13;
  std::string unpack_tail = std::string(1, '\0');  // folder CRCs, then the end
  bool substreams = true;
  std::uint64_t streams = 2;
  bool sizes = true;
  std::uint64_t first_size = 6;
  std::string substreams_tail;  // defaults to the streams' CRCs and the end
  std::uint64_t files = 2;
  std::vector<std::string> names = {"a.txt", "c.txt"};
  std::string files_extra;  // properties before the names
  bool files_info = true;
};

std::string knob_seed(const Knobs& k) {
  const std::string a = "alpha\n", c = "charlie";
  Header h;
  h.byte(id_header).byte(id_main_streams);
  h.byte(id_pack).number(k.pack_pos).number(k.pack_sizes.size()).byte(id_size);
  for (auto size : k.pack_sizes) h.number(size);
  h.raw(k.pack_extra).byte(id_end);
  h.byte(id_unpack).byte(id_folder).number(k.folders).byte(k.external);
  for (std::uint64_t i = 0; i < k.folders; ++i) h.raw(k.coders);
  if (k.unpack_sizes) {
    h.byte(id_unpack_size);
    for (std::uint64_t i = 0; i < k.folders; ++i) h.number(k.unpack_size);
  }
  h.raw(k.unpack_tail);
  if (k.substreams) {
    h.byte(id_substreams).byte(id_streams_per_folder);
    for (std::uint64_t i = 0; i < k.folders; ++i) h.number(k.streams);
    if (k.sizes) h.byte(id_size).number(k.first_size);
    if (!k.substreams_tail.empty())
      h.raw(k.substreams_tail);
    else if (k.streams == 2)
      h.byte(id_crc).digests({crc_of(a), crc_of(c)}).byte(id_end);
    else if (k.streams == 1)
      h.byte(id_crc).digests({crc_of(a + c)}).byte(id_end);
    else
      h.byte(id_end);
  }
  h.byte(id_end);
  if (k.files_info) {
    h.byte(id_files).number(k.files).raw(k.files_extra);
    if (!k.names.empty()) h.property(id_name, names(k.names));
    h.byte(id_end);
  }
  h.byte(id_end);
  return seven_zip_seed(0, a + c, h);
}

std::vector<std::string> hostile_header_seeds() {
  auto with = [](auto change) {
    Knobs k;
    change(k);
    return knob_seed(k);
  };
  using S = std::string;
  std::vector<std::string> out = {
      knob_seed(Knobs{}),
      with([](Knobs& k) { k.coders = S("\x00", 1); }),                  // no coder
      with([](Knobs& k) { k.coders = S("\x05\x01\x00", 3); }),          // five coders
      with([](Knobs& k) { k.coders = S("\x01\xC1\x00", 3); }),          // reserved flag bits
      with([](Knobs& k) { k.coders = S("\x01\x11\x00\x05\x01", 5); }),  // five streams in
      with([](Knobs& k) { k.coders = S("\x01\x11\x00\x01\x03", 5); }),  // outs past ins
      with([](Knobs& k) { k.coders = S("\x02\x01\x00\x01\x00\x00\x01", 7); }),  // two copies
      with([](Knobs& k) { k.coders = S("\x01\x01\x07", 3); }),                  // unknown coder
      with([](Knobs& k) { k.coders = S("\x01\x21\x21\x01\x28", 5); }),          // LZMA2 past 4 GiB
      with([](Knobs& k) { k.coders = S("\x01\x21\x21\x01\x00", 5); }),          // LZMA2, small
      with([](Knobs& k) { k.coders = S("\x01\x23\x03\x01\x01\x05\x5D\x00\x00\x01\x00", 11); }),
      with([](Knobs& k) { k.coders = S("\x01\x23\x03\x01\x01\x02\x5D\x00", 8); }),  // short props
      with([](Knobs& k) {
        k.pack_sizes = {6, 7};
      }),                                                 // packs without folder
      with([](Knobs& k) { k.pack_pos = 1000; }),          // past the end
      with([](Knobs& k) { k.pack_sizes = {1u << 20}; }),  // past the end
      with([](Knobs& k) { k.pack_sizes = {12}; }),        // stored, too short
      with([](Knobs& k) { k.pack_extra = S("\x0A\x01\x00\x00\x00\x00", 6); }),  // pack CRC
      with([](Knobs& k) { k.pack_extra = S("\x05", 1); }),                      // unknown pack id
      with([](Knobs& k) { k.external = 1; }),                                   // folders elsewhere
      with([](Knobs& k) { k.unpack_sizes = false; }),
      with([](Knobs& k) { k.unpack_tail = S("\x0A\x01\x00\x00\x00\x00\x00", 7); }),  // bad CRC
      with([](Knobs& k) { k.unpack_tail = S("\x09", 1); }),                          // no end
      with([](Knobs& k) { k.folders = 3; }),
      with([](Knobs& k) { k.sizes = false; }),         // sizes not listed
      with([](Knobs& k) { k.first_size = 14; }),       // past the folder
      with([](Knobs& k) { k.streams = 0x7FFFFFFF; }),  // above the limit
      with([](Knobs& k) { k.streams = 1000; }),        // not backed
      with([](Knobs& k) {
        k.streams = 1;
        k.sizes = false;
        k.files = 1;
        k.names = {"one"};
      }),
      with([](Knobs& k) { k.substreams_tail = S("\x0C\x00", 2); }),  // unknown id
      with([](Knobs& k) { k.substreams_tail = S("\x0A\x00\x40\x00\x00\x00\x00\x00", 8); }),
      with([](Knobs& k) { k.substreams = false; }),  // two files, one stream
      with([](Knobs& k) { k.files = 3; }),           // names run short
      with([](Knobs& k) { k.files = 1; }),           // a stream no file takes
      with([](Knobs& k) { k.files_info = false; }),  // streams, no files
      with([](Knobs& k) { k.files = 0x7FFFFFFF; }),  // above the limit
      with([](Knobs& k) {
        k.names = {"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC"};
      }),
      with([](Knobs& k) { k.files_extra = S("\x30\x00", 2); }),      // unknown property
      with([](Knobs& k) { k.files_extra = S("\x10\x01\x80", 3); }),  // an anti item
      with([](Knobs& k) { k.files_extra = S("\x0E\x01\x40", 3); }),  // second has no bytes
      with([](Knobs& k) { k.files_extra = S("\x0F\x01\x80", 3); }),  // empty files, none
      with([](Knobs& k) {                                            // a file marked as a folder
        k.files_extra = S("\x15\x0A\x01\x00\x10\x00\x00\x00\x20\x00\x00\x00", 12);
      }),
      with([](Knobs& k) {  // Unix modes: a link and a device
        k.files_extra = S("\x15\x0A\x01\x00\x20\x80\xFF\xA1\x20\x80\xB6\x21", 12);
      }),
      with([](Knobs& k) {  // attributes of the second only
        k.files_extra = S("\x15\x07\x00\x40\x00\x20\x80\xA4\x81", 9);
      }),
  };
  // The good header cut short after each of its bytes: every field ends the header once.
  {
    std::string good = knob_seed(Knobs{});
    std::size_t header = static_cast<unsigned char>(good[1]) |
                         static_cast<std::size_t>(static_cast<unsigned char>(good[2])) << 8;
    for (std::size_t keep = 1; keep < header; ++keep) {
      std::string cut = good.substr(0, good.size() - header + keep);
      cut[1] = static_cast<char>(keep & 0xFF);
      cut[2] = static_cast<char>(keep >> 8);
      out.push_back(cut);
    }
  }
  // Names as UTF-16 the reader cannot turn into UTF-8, and one beyond the first plane.
  for (const S& units :
       {S("\x00\xD8\x41\x00\x00\x00", 6), S("\x00\xDC\x00\x00", 4),
        S("\x3D\xD8\x00\xDE\x00\x00", 6), S("\x2D\x4E\xE9\x00\x41\x00\x00\x00", 8)}) {
    Knobs k;
    k.files = 1;
    k.streams = 1;
    k.sizes = false;
    k.names = {};
    std::string name = S("\x11", 1);
    name.push_back(static_cast<char>(units.size() + 1));
    name.push_back('\0');
    k.files_extra = name + units;
    out.push_back(knob_seed(k));
  }
  return out;
}

int seven_zip_seeds(const fs::path& out) {
  fs::create_directories(out);
  fs::path work = fs::temp_directory_path() / ("omra-7z-seeds-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::path tree = work / "tree", big = work / "big", folders = work / "folders",
           empty = work / "empty";
  write_text(tree / "client" / "l2.exe", "MZ");
  write_text(tree / "client" / "system" / "a.ini", "[a]\nkey=value\n");
  write_text(tree / "client" / "zero.bin", "");
  write_text(tree / "client" / "system" / "b.dat", sparse_bytes(20000, 1));
  fs::create_directories(tree / "client" / "empty");
  write_text(big / "one.bin", sparse_bytes(3u << 20, 2));
  write_text(big / "two.bin", sparse_bytes(2u << 20, 3));
  fs::create_directories(folders / "a" / "b" / "c");
  fs::create_directories(folders / "d");
  fs::create_directories(empty);
  struct Shape {
    fs::path source;
    std::string switches;
  };
  const Shape shapes[] = {
      {big, "-m0=lzma2:d=256k -mx1 -ms=on -mmt4 -mhc=off"},
      {big, "-m0=lzma2:d=256k -mx1 -ms=on -mmt4"},
      {tree, "-m0=lzma2 -mx1 -ms=on -mhc=off"},
      {tree, "-m0=lzma2 -mx1 -ms=on"},
      {tree, "-m0=lzma -mx1 -ms=on -mhc=off"},
      {tree, "-m0=lzma -mx1 -ms=on"},
      {tree, "-m0=copy -mhc=off"},
      {tree, "-m0=lzma2 -mx1 -ms=off -mhc=off"},
      {folders, "-mhc=off"},
      {empty, "-mhc=off"},
  };
  int n = 0;
  for (const auto& shape : shapes) {
    fs::path archive = work / ("seed-" + std::to_string(n) + ".7z");
    std::string command = "cd '" + shape.source.string() + "' && 7zz a -bso0 -bse0 -bsp0 -t7z " +
                          shape.switches + " '" + archive.string() + "' . >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "7zz cannot pack %s (%s); seed left out\n",
                   shape.source.filename().c_str(), shape.switches.c_str());
      continue;
    }
    if (auto input = seven_zip_input(read_bytes(archive)))
      std::ofstream(out / ("seed-" + std::to_string(n++)), std::ios::binary) << *input;
  }
  fs::remove_all(work);
  for (const auto& seeds : {hand_written_seeds(), hostile_header_seeds()})
    for (const auto& seed : seeds)
      std::ofstream(out / ("seed-" + std::to_string(n++)), std::ios::binary) << seed;
  std::printf("%d 7z reader seeds\n", n);
  return 0;
}

// The loader's and the vanilla version file of the modpack tests' world, with the rule and
// coordinate shapes of their tables beside them.
int version_file_seeds(const fs::path& out) {
  fs::create_directories(out);
  const std::string loader =
      R"({"id":"neoforge-21.1.1","inheritsFrom":"1.21.1",)"
      R"("mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",)"
      R"("arguments":{"jvm":["-Dloader.dir=${library_directory}","-cp","${classpath}"],)"
      R"("game":["--launchTarget","forgeclient"]},)"
      R"("libraries":[{"name":"net.neoforged:loader:1.0","downloads":{"artifact":{)"
      R"("path":"net/neoforged/loader/1.0/loader-1.0.jar",)"
      R"("url":"https://maven.test/net/neoforged/loader/1.0/loader-1.0.jar",)"
      R"("sha1":"0123456789abcdef0123456789abcdef01234567"}}},)"
      R"({"name":"net.neoforged:fancymodloader:2.0","url":"https://maven.test/releases/"}]})";
  const std::string vanilla =
      R"({"id":"1.21.1","mainClass":"net.minecraft.client.main.Main",)"
      R"("assetIndex":{"id":"17","url":"https://meta.test/v1/packages/index-17.json"},)"
      R"("downloads":{"client":{"url":"https://data.test/v1/objects/client.jar","size":16}},)"
      R"("libraries":[)"
      R"({"name":"com.example:lib:1.0","downloads":{"artifact":{"path":"com/example/lib/1.0/lib-1.0.jar",)"
      R"("url":"https://libraries.test/com/example/lib/1.0/lib-1.0.jar","size":21}}},)"
      R"({"name":"org.example:natives-windows:2.0","rules":[{"action":"allow","os":{"name":"windows"}}],)"
      R"("downloads":{"artifact":{"path":"org/example/natives-windows/2.0/n.jar","url":"https://libraries.test/n.jar"}}},)"
      R"({"name":"org.maven:plain:3.0"},)"
      R"({"name":"bad:escape:1","downloads":{"artifact":{"path":"../../escape.jar","url":"https://libraries.test/e.jar"}}}],)"
      R"("arguments":{"game":["--username","${auth_player_name}","--version","${version_name}",)"
      R"("--gameDir","${game_directory}","--assetsDir","${assets_root}","--assetIndex","${assets_index_name}",)"
      R"("--uuid","${auth_uuid}","--accessToken","${auth_access_token}",)"
      R"({"rules":[{"action":"allow","features":{"is_demo_user":true}}],"value":"--demo"}],)"
      R"("jvm":[{"rules":[{"action":"allow","os":{"name":"linux"}}],"value":["-Dos.name.rule=linux"]},)"
      R"("-Djava.library.path=${natives_directory}","-cp","${classpath}"]}})";
  // One argument and one library per row of the rule tables, and the coordinate shapes.
  const std::string rules =
      R"({"arguments":{"jvm":[)"
      R"({"rules":[],"value":"empty"},{"rules":{},"value":"not-a-list"},)"
      R"({"rules":[{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}],"value":["a","b"]},)"
      R"({"rules":[{"action":"allow","os":{"name":"osx"}}],"value":"osx-only"},)"
      R"({"rules":[{"os":{"name":"windows"}}],"value":"no-action"},)"
      R"({"rules":[{"action":"allow"},{"action":"disallow","os":{"name":"windows"}}],"value":"overridden"},)"
      R"({"rules":[{"action":"allow","features":{"x":true}}],"value":"features"},)"
      R"({"rules":[{"action":"disallow","os":{"arch":"x86"}}],"value":"arch"},)"
      R"({"rules":[{"action":"Allow"}],"value":"other-action"},7,null,"plain","${unknown}"],)"
      R"("game":"not a list"},)"
      R"("minecraftArguments":"--a  b\t\u00a0c",)"
      R"("libraries":[{"name":"com.example:lib:1.0"},)"
      R"({"name":"com.example:lib:1.0:natives","url":"https://repo.test///"},)"
      R"({"name":"com.example:lib"},)"
      R"({"name":"x:y:1","downloads":{"artifact":{"path":""}}},)"
      R"({"name":"x:y:2","downloads":{"artifact":null}},)"
      R"({"name":"x:y:3","downloads":{"artifact":{"path":"..\\up.jar","url":"https://libraries.test/up.jar"}}},)"
      R"({"name":"x:y:4","downloads":{"artifact":{"path":"x/y.jar"}}},)"
      R"({"name":"x:y:5","rules":[]},{"name":"..:y:6"},{"name":"C:y:7"},)"
      R"({"name":"x:y:8","url":"https://libraries.test"}]})";
  const std::string legacy =
      R"({"minecraftArguments":"--username ${auth_player_name} --session ${auth_session}  --uuid ${auth_uuid}"})";
  const std::string repeats =
      R"({"arguments":{"jvm":["-cp","x","-cp","${${clientid}}"],"game":[]}})";
  const std::pair<std::string, std::string> pairs[] = {
      {loader, vanilla}, {rules, legacy}, {repeats, vanilla}, {legacy, repeats}, {"{}", rules}};
  int n = 0;
  for (const auto& [first, second] : pairs) {
    std::string seed = first;
    seed.push_back('\0');
    seed += second;
    std::ofstream(out / ("seed-" + std::to_string(n++)), std::ios::binary) << seed;
  }
  std::ofstream(out / ("seed-" + std::to_string(n++)), std::ios::binary) << vanilla;
  std::printf("%d version file seeds\n", n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr,
                 "usage: make-unpack-seeds FOLDER [SEVEN_ZIP_FOLDER [VERSION_FILES_FOLDER]]\n");
    return 2;
  }
  if (argc >= 3 && seven_zip_seeds(argv[2]) != 0) return 1;
  if (argc == 4 && version_file_seeds(argv[3]) != 0) return 1;
  fs::path out = argv[1];
  fs::create_directories(out);
  const std::vector<std::vector<Entry>> sets = {
      std::vector<Entry>{folder_entry("client/"), file_entry("client/l2.exe", "MZ"),
                         file_entry("client/system/a.ini", "[a]")},
      std::vector<Entry>{file_entry("good", "1"), file_entry("../escape", "x"),
                         file_entry("a/../../escape", "x")},
      std::vector<Entry>{file_entry("a\\..\\..\\escape", "x"),
                         file_entry("/tmp/omra-fuzz-abs", "x"), file_entry("C:escape", "x")},
      std::vector<Entry>{file_entry("dir./x", "x"), file_entry(".. /x", "x"),
                         file_entry("sub/nul.txt", "x"), file_entry("COM1", "x")},
      std::vector<Entry>{symlink_entry("link", "../../.."), file_entry("link/escape", "x")},
      std::vector<Entry>{symlink_entry("up", "/tmp"), folder_entry("up/x/")},
      std::vector<Entry>{file_entry("target", "t"), hardlink_entry("hard", "target"),
                         hardlink_entry("out", "../../outside")},
      std::vector<Entry>{Entry{static_cast<mode_t>(AE_IFCHR), "dev", {}},
                         Entry{static_cast<mode_t>(AE_IFIFO), "pipe", {}}},
      std::vector<Entry>{file_entry("zeros1", std::string(40000, '\0')),
                         file_entry("zeros2", std::string(40000, '\0'))},
      std::vector<Entry>{folder_entry("x/"), file_entry("x", "file over folder"),
                         file_entry("x/y", "y")},
      std::vector<Entry>{file_entry("./a/./b/c", "c"), file_entry("a//b//d", "d"),
                         folder_entry("./")},
  };
  int n = 0;
  // Each 7z set also comes with LZMA2 and stored folders, the shapes our own 7z reader takes
  // (with LZMA); the others go through libarchive.
  struct Kind {
    int format;
    std::string compression;
  };
  const Kind kinds[] = {{0, ""}, {0, "lzma2"}, {0, "store"}, {1, ""}, {2, ""}};
  for (const auto& entries : sets) {
    for (const auto& kind : kinds) {
      std::string bytes;
      try {
        bytes = write_archive(kind.format, entries, kind.compression);
      } catch (const std::exception& e) {
        continue;  // a writer that cannot store a kind (devices in 7z) skips that seed
      }
      std::ofstream(out / ("seed-" + std::to_string(n++)), std::ios::binary)
          << static_cast<char>(kind.format) << bytes;
      // A 7z archive of another format version, which the general reader would read
      // unchecked as this one.
      if (kind.format == 0 && bytes.size() > 6) {
        bytes[6] = '\x02';
        std::ofstream(out / ("seed-" + std::to_string(n++)), std::ios::binary)
            << static_cast<char>(kind.format) << bytes;
      }
    }
  }
  std::printf("%d seeds\n", n);
  return 0;
}
