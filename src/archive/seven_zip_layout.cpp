/*
 * Parses the headers of a 7z archive into a list of folders (packed streams with their coder) and
 * a list of entries that point into them. read_seven_zip_layout checks the start header and the
 * CRC of the header it names, unwraps encoded headers through unpack_header, then runs
 * read_streams and read_files over the result. All parsing goes through a Cursor, whose failure is
 * sticky and is tested before a parsed result is accepted. Sizes and offsets from the archive are
 * compared with the file size or the bytes left before they are used. Whatever does not fit the
 * supported subset yields no layout at all, never a partial one.
 */
#include "archive/seven_zip_layout.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace omra::archive::detail {

namespace {

// Ids that open the sections of a header, with k_end closing a list. A failed Cursor also answers
// 0, which equals k_end, so ok() has to be tested before an end mark is believed.
enum Id : std::uint64_t {
  k_end = 0x00,
  k_header = 0x01,
  k_main_streams_info = 0x04,
  k_files_info = 0x05,
  k_pack_info = 0x06,
  k_unpack_info = 0x07,
  k_substreams_info = 0x08,
  k_size = 0x09,
  k_crc = 0x0A,
  k_folder = 0x0B,
  k_coders_unpack_size = 0x0C,
  k_num_unpack_stream = 0x0D,
  k_empty_stream = 0x0E,
  k_empty_file = 0x0F,
  k_anti = 0x10,
  k_name = 0x11,
  k_ctime = 0x12,
  k_atime = 0x13,
  k_mtime = 0x14,
  k_attributes = 0x15,
  k_encoded_header = 0x17,
  k_dummy = 0x19,
};

// Also the base from which the archive counts its offsets: both the next header and the packed
// streams are placed relative to the byte after the start header.
constexpr std::uint64_t start_header_size = 32;
// Far above the header of any real client (a million entries take some 60 MB); a larger
// one goes to the general reader.
constexpr std::uint64_t header_limit = 64u << 20;
constexpr std::uint32_t attribute_directory = 0x10;
// When this bit is set, the upper 16 bits of the attributes hold a Unix mode.
constexpr std::uint32_t attribute_unix_extension = 0x8000;

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// A cursor over header bytes. The first read past the end, or any value out of the range a
// caller allows, marks it failed; later reads answer zeros, so a parse can check once.
class Cursor {
 public:
  // Keeps a view only, so the header's bytes must outlive the cursor and everything take()
  // returned.
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  // Zero after a failure, so that a count checked against it stays small too.
  std::size_t left() const { return ok_ ? bytes_.size() - pos_ : 0; }

  std::uint8_t byte() {
    if (!ok_ || pos_ >= bytes_.size()) {
      ok_ = false;
      return 0;
    }
    return static_cast<std::uint8_t>(bytes_[pos_++]);
  }

  // The format's variable-length number: the leading one bits of the first byte count the
  // little-endian bytes that follow, the rest of the first byte is the highest part.
  std::uint64_t number() {
    // With the bytes 0x81 0x02, the top bit says one byte follows, giving 0x02; the next bit is
    // clear, so the low six bits of 0x81, which are 1, go above it: 0x0102, or 258. A first byte
    // of 0xFF is followed by all eight bytes of the value.
    std::uint8_t first = byte();
    std::uint8_t mask = 0x80;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        std::uint64_t high = first & (mask - 1u);
        return value | (high << (8 * i));
      }
      value |= static_cast<std::uint64_t>(byte()) << (8 * i);
      mask = static_cast<std::uint8_t>(mask >> 1);
    }
    return value;
  }

  // A count of items that each take at least one byte (or bit, with `per_byte` 8) of what
  // is left, so that no count can make us allocate more than the header could describe.
  std::size_t count(std::size_t per_byte = 1) {
    std::uint64_t n = number();
    // The extra `per_byte` leaves room for one item beyond the bytes left. With 10 bytes left and
    // `per_byte` 8, counts up to 88 pass.
    if (n > static_cast<std::uint64_t>(left()) * per_byte + per_byte) {
      ok_ = false;
      return 0;
    }
    return static_cast<std::size_t>(n);
  }

  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
    return v;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(byte()) << (8 * i);
    return v;
  }

  std::string_view take(std::uint64_t n) {
    // `pos_` never passes the end, so the subtraction cannot wrap, and `n` is compared at 64 bits
    // before it is narrowed. A refused length moves nothing.
    if (!ok_ || n > bytes_.size() - pos_) {
      ok_ = false;
      return {};
    }
    auto out = bytes_.substr(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }

  void expect(std::uint64_t id) {
    // A mismatch is only recorded here; the caller finds it at its next test of ok().
    if (number() != id) ok_ = false;
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Bits run from the highest of each byte down: for ten items, the bytes 0xA0 0x40 set items 0, 2
// and 9. Unused bits of the last byte are ignored.
std::vector<bool> bit_vector(Cursor& c, std::size_t n) {
  std::vector<bool> bits(n);
  std::uint8_t current = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 8 == 0) current = c.byte();
    bits[i] = (current & (0x80 >> (i % 8))) != 0;
  }
  return bits;
}

// An "all defined" byte, then a bit vector when it is 0.
std::vector<bool> defined_vector(Cursor& c, std::size_t n) {
  if (c.byte() != 0) return std::vector<bool>(n, true);
  return bit_vector(c, n);
}

// The CRCs stored are only those of the defined items, packed together, so the vector has to be
// read first to know which item each belongs to.
std::vector<std::optional<std::uint32_t>> digests(Cursor& c, std::size_t n) {
  auto defined = defined_vector(c, n);
  std::vector<std::optional<std::uint32_t>> out(n);
  for (std::size_t i = 0; i < n && c.ok(); ++i)
    if (defined[i]) out[i] = c.u32();
  return out;
}

// What read_streams produces: `folders` say where packed bytes lie and how to decode them, `subs`
// how each folder's unpacked bytes divide into files. unpack_header needs only the folders;
// read_files matches the subs to entries.
struct Streams {
  std::vector<SevenZipFolder> folders;
  // One per file with bytes, in order: the folder, the offset in it, the size, the CRC.
  struct Sub {
    std::size_t folder;
    std::uint64_t offset;
    std::uint64_t size;
    std::optional<std::uint32_t> crc;
  };
  std::vector<Sub> subs;
};

// Reads one folder's coder description. The low four bits of `flags` give the length of the id,
// 0x10 announces stream counts and 0x20 properties. The bytes 01 21 21 01 followed by one property
// byte describe a single LZMA2 coder: flags 0x21, id 0x21, one byte of properties.
bool read_folder(Cursor& c, SevenZipFolder& folder) {
  if (c.number() != 1) return false;  // one coder only
  std::uint8_t flags = c.byte();
  if (flags & 0xC0) return false;
  std::string_view id = c.take(flags & 0x0Fu);
  if (flags & 0x10) {
    // Coders with several inputs or outputs are not supported, so both counts have to be one.
    if (c.number() != 1 || c.number() != 1) return false;
  }
  if (flags & 0x20) {
    std::string_view props = c.take(c.count());
    // Copied out of the view, since the folder outlives the header's bytes.
    folder.properties.assign(props.begin(), props.end());
  }
  if (!c.ok()) return false;
  // The length is given because a plain literal would end at its zero byte and compare as empty.
  if (id == std::string_view("\x00", 1))
    folder.method = Method::copy;
  else if (id == "\x21")
    folder.method = Method::lzma2;
  else if (id == "\x03\x01\x01")
    folder.method = Method::lzma;
  else
    return false;
  return properties_supported(folder.method, folder.properties);
}

// Reads the optional packed-stream, folder and substream sections in their fixed order, `id`
// holding the section mark read ahead each time. Returns true only when the closing k_end was
// reached with the cursor intact.
bool read_streams(Cursor& c, std::uint64_t file_size, Streams& out) {
  std::uint64_t id = c.number();
  std::vector<std::uint64_t> pack_sizes;
  std::uint64_t pack_pos = 0;
  if (id == k_pack_info) {
    pack_pos = c.number();
    pack_sizes.resize(c.count());
    for (;;) {
      id = c.number();
      // Tested before k_end, which a failed read would imitate.
      if (!c.ok()) return false;
      if (id == k_end) break;
      if (id == k_size) {
        for (auto& s : pack_sizes) s = c.number();
      } else if (id == k_crc) {
        // Read to move past them; the CRCs of the packed bytes are not kept.
        digests(c, pack_sizes.size());
      } else {
        return false;
      }
    }
    id = c.number();
  }
  if (id == k_unpack_info) {
    c.expect(k_folder);
    out.folders.resize(c.count());
    if (c.byte() != 0) return false;  // folders kept elsewhere
    for (auto& f : out.folders)
      if (!read_folder(c, f)) return false;
    c.expect(k_coders_unpack_size);
    for (auto& f : out.folders) f.unpack_size = c.number();
    id = c.number();
    if (id == k_crc) {
      auto crcs = digests(c, out.folders.size());
      for (std::size_t i = 0; i < crcs.size(); ++i) out.folders[i].crc = crcs[i];
      id = c.number();
    }
    if (id != k_end) return false;
    id = c.number();
  }
  // One packed stream per folder is what lets the two lists be paired by index below.
  if (!c.ok() || pack_sizes.size() != out.folders.size()) return false;

  // Each folder reads one packed stream, in order, from just after the start header.
  std::uint64_t at = start_header_size;
  if (pack_pos > file_size) return false;
  at += pack_pos;
  for (std::size_t i = 0; i < out.folders.size(); ++i) {
    auto& f = out.folders[i];
    // The first test keeps the subtraction in the second from wrapping. Together they hold at +
    // size within the file without computing a sum that could overflow.
    if (pack_sizes[i] > file_size || at > file_size - pack_sizes[i]) return false;
    f.pack_offset = at;
    f.pack_size = pack_sizes[i];
    at += pack_sizes[i];
    // Stored bytes are their own unpacked form, so fewer packed than unpacked bytes cannot fill
    // the folder.
    if (f.method == Method::copy && f.pack_size < f.unpack_size) return false;
  }

  // A folder holds one file unless the substream section gives other counts; zero is allowed
  // there.
  std::vector<std::size_t> per_folder(out.folders.size(), 1);
  if (id == k_substreams_info) {
    id = c.number();
    if (id == k_num_unpack_stream) {
      for (auto& n : per_folder) n = c.count(8);
      id = c.number();
    }
    std::size_t total = 0;
    for (std::size_t i = 0; i < out.folders.size(); ++i) {
      total += per_folder[i];
      // Tested at each step, so the sum stays small and bounds the reserve below. The folder count
      // is added because a folder with a single stream may need no bytes here: its size is implied
      // and its CRC may already be known.
      if (total > c.left() * 8 + 8 + out.folders.size()) return false;
    }
    std::vector<std::uint64_t> sizes;
    sizes.reserve(total);
    bool have_sizes = id == k_size;
    for (std::size_t i = 0; i < out.folders.size() && c.ok(); ++i) {
      if (per_folder[i] == 0) continue;
      std::uint64_t sum = 0;
      // Only the sizes before the last are listed; the last is what remains. A folder of 100 bytes
      // with three streams lists, say, 30 and 50, and the third gets 20.
      for (std::size_t k = 0; k + 1 < per_folder[i]; ++k) {
        if (!have_sizes) return false;
        std::uint64_t s = c.number();
        // Keeps `sum` within the folder, so neither this subtraction nor the one for the last
        // stream can wrap.
        if (s > out.folders[i].unpack_size - sum) return false;
        sum += s;
        sizes.push_back(s);
      }
      sizes.push_back(out.folders[i].unpack_size - sum);
    }
    if (have_sizes) id = c.number();
    // Streams whose CRC the folder already gives are not listed again.
    std::size_t listed = 0;
    for (std::size_t i = 0; i < out.folders.size(); ++i)
      if (!(per_folder[i] == 1 && out.folders[i].crc)) listed += per_folder[i];
    std::vector<std::optional<std::uint32_t>> listed_crcs(listed);
    for (;;) {
      // A cursor that failed among the sizes leaves `sizes` short; returning here keeps the
      // indexing below in range.
      if (!c.ok()) return false;
      if (id == k_end) break;
      if (id != k_crc) return false;
      listed_crcs = digests(c, listed);
      id = c.number();
    }
    // `s` counts all streams, `l` only those whose CRC was listed. With one folder of a single
    // stream and a known CRC, then one of three streams, `s` runs to 4 and `l` to 3. The condition
    // must match the one that computed `listed`.
    std::size_t s = 0, l = 0;
    for (std::size_t i = 0; i < out.folders.size(); ++i) {
      std::uint64_t offset = 0;
      for (std::size_t k = 0; k < per_folder[i]; ++k, ++s) {
        std::optional<std::uint32_t> crc;
        if (per_folder[i] == 1 && out.folders[i].crc)
          crc = out.folders[i].crc;
        else
          crc = listed_crcs[l++];
        out.subs.push_back({i, offset, sizes[s], crc});
        offset += sizes[s];
      }
    }
    id = c.number();
  } else {
    for (std::size_t i = 0; i < out.folders.size(); ++i)
      out.subs.push_back({i, 0, out.folders[i].unpack_size, out.folders[i].crc});
  }
  // In either branch `id` is now the mark after the last section, which must close the streams.
  return c.ok() && id == k_end;
}

// Little-endian UTF-16 up to its terminating zero, as UTF-8; nothing for an unpaired
// surrogate (the general reader says what it makes of such a name).
std::optional<std::string> next_name(Cursor& c) {
  std::string out;
  for (;;) {
    std::uint32_t unit = c.byte();
    unit |= static_cast<std::uint32_t>(c.byte()) << 8;
    // Comes before the test for zero, or a name cut off by the end of the data would pass as
    // terminated.
    if (!c.ok()) return std::nullopt;
    if (unit == 0) return out;
    std::uint32_t cp = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      std::uint32_t low = c.byte();
      low |= static_cast<std::uint32_t>(c.byte()) << 8;
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half of the pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    }
    // One to four bytes by the size of the code point; U+00E9 becomes C3 A9.
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

// Collects the per-file properties first, then builds the entries in one pass, because a file's
// kind depends on several properties together.
bool read_files(Cursor& c, const Streams& streams, SevenZipLayout& layout) {
  std::size_t n = c.count();
  std::vector<bool> empty_stream(n, false);
  std::vector<bool> empty_file;
  std::vector<std::optional<std::uint32_t>> attributes(n);
  std::vector<std::string> names;
  bool have_names = false;
  for (;;) {
    std::uint64_t type = c.number();
    if (!c.ok()) return false;
    if (type == k_end) break;
    // Each property gets a cursor over its own bytes, so it cannot read into the next one, and
    // those not used, such as the times, are skipped by their length.
    Cursor p(c.take(c.number()));
    if (!c.ok()) return false;
    // The empty-file and anti vectors have one bit per entry without a stream, not per entry, so
    // the empty-stream vector must come before them.
    std::size_t empties =
        static_cast<std::size_t>(std::count(empty_stream.begin(), empty_stream.end(), true));
    switch (type) {
      case k_empty_stream:
        empty_stream = bit_vector(p, n);
        break;
      case k_empty_file:
        empty_file = bit_vector(p, empties);
        break;
      case k_anti: {
        auto anti = bit_vector(p, empties);
        // An anti item stands for a deletion, which a layout entry cannot express.
        if (std::find(anti.begin(), anti.end(), true) != anti.end()) return false;
        break;
      }
      case k_name: {
        if (p.byte() != 0) return false;
        names.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          auto name = next_name(p);
          if (!name) return false;
          names.push_back(std::move(*name));
        }
        // Names must use up their property exactly; bytes left over mean the count and the names
        // disagree.
        if (p.left() != 0) return false;
        have_names = true;
        break;
      }
      case k_attributes: {
        auto defined = defined_vector(p, n);
        if (p.byte() != 0) return false;
        for (std::size_t i = 0; i < n && p.ok(); ++i)
          if (defined[i]) attributes[i] = p.u32();
        break;
      }
      case k_ctime:
      case k_atime:
      case k_mtime:
      case k_dummy:
        break;
      default:
        return false;
    }
    // A failure of `p` does not reach `c`, so it is tested for each property.
    if (!p.ok()) return false;
  }
  if (!have_names && n > 0) return false;

  // Two positions advance as the entries are walked: `sub` for those with a stream, `empty_index`
  // for those without. With empty-stream bits 0 1 1 and empty-file bits 0 1, the first entry takes
  // stream 0, the second is a folder and the third an empty file.
  std::size_t sub = 0, empty_index = 0;
  layout.entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    SevenZipEntry e;
    e.name = std::move(names[i]);
    bool has_stream = !empty_stream[i];
    bool is_empty_file = false;
    if (!has_stream) {
      is_empty_file = empty_index < empty_file.size() && empty_file[empty_index];
      ++empty_index;
    }
    bool folder_shaped = !has_stream && !is_empty_file;
    std::uint32_t attr = attributes[i].value_or(0);
    // Where attributes are given, their directory bit has to agree with what the stream bits say;
    // a contradiction refuses the layout.
    if (attributes[i] && ((attr & attribute_directory) != 0) != folder_shaped) return false;
    e.kind = folder_shaped ? SevenZipEntry::Kind::folder : SevenZipEntry::Kind::file;
    if (attr & attribute_unix_extension) {
      // Attributes 0x81A48000 give the mode 0100644: a regular file with permissions 0644.
      std::uint32_t mode = attr >> 16;
      e.mode = mode & 07777;
      switch (mode & 0170000) {
        // No file type in the mode, so the kind found from the streams stands.
        case 0:
          break;
        case 0100000:
          if (folder_shaped) return false;
          break;
        case 0040000:
          if (!folder_shaped) return false;
          break;
        case 0120000:
          // Links and special files are recorded as such, not refused here; their stream is still
          // assigned below to keep `sub` in step.
          e.kind = SevenZipEntry::Kind::symlink;
          break;
        default:
          e.kind = SevenZipEntry::Kind::special;
          break;
      }
    }
    if (has_stream) {
      if (sub >= streams.subs.size()) return false;
      const auto& s = streams.subs[sub++];
      e.folder = s.folder;
      e.offset = s.offset;
      e.size = s.size;
      e.crc = s.crc;
    }
    layout.entries.push_back(std::move(e));
  }
  // Streams left without an entry are refused, as are entries without a stream above, so the two
  // lists match one to one.
  return sub == streams.subs.size();
}

// Reads exactly `size` bytes or gives nothing, without moving the descriptor's own position. The
// buffer is allocated before reading, so callers bound `size` first.
std::optional<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t size) {
  std::string out(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t got =
        ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    // A read interrupted by a signal is tried again; end of file before `size` counts as failure.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  return out;
}

// The real header that an encoded header packs.
std::optional<std::string> unpack_header(int fd, const Streams& streams) {
  std::uint64_t total = 0;
  for (const auto& f : streams.folders) {
    // Bounds the sum, not each folder alone: after one of 40 MiB, a second of 30 MiB is refused
    // because 24 MiB are left. `total` never exceeds the limit, so the subtraction cannot wrap.
    if (f.unpack_size > header_limit - total) return std::nullopt;
    total += f.unpack_size;
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(total));
  DecodeWorkspace workspace;
  for (const auto& f : streams.folders) {
    std::size_t start = out.size();
    DecodeRange range{f.method,    f.properties,  f.pack_offset,
                      f.pack_size, f.unpack_size, f.unpack_size};
    auto decoded = decode_range(workspace, fd, range, [&](const std::uint8_t* data, std::size_t n) {
      out.append(reinterpret_cast<const char*>(data), n);
      return true;
    });
    // The decoder may succeed and still deliver another length than declared, so the bytes this
    // folder added are counted too.
    if (!decoded || out.size() - start != f.unpack_size) return std::nullopt;
    if (f.crc && crc_of(std::string_view(out).substr(start)) != *f.crc) return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<SevenZipLayout> read_seven_zip_layout(int fd, std::uint64_t file_size) {
  if (file_size < start_header_size) return std::nullopt;
  auto start = read_at(fd, 0, start_header_size);
  // Six signature bytes, then the major format version, which must be 0; the minor version after
  // it is not looked at.
  if (!start || start->compare(0, 6, "7z\xBC\xAF\x27\x1C") != 0 || (*start)[6] != 0)
    return std::nullopt;
  Cursor sc(std::string_view(*start).substr(8));
  std::uint32_t start_crc = sc.u32();
  // Bytes 8 to 11 hold the CRC of the 20 bytes after them: the next header's offset, size and CRC.
  // These 24 bytes are just what `sc` reads, so it cannot run short.
  if (crc_of(std::string_view(*start).substr(12)) != start_crc) return std::nullopt;
  std::uint64_t next_offset = sc.u64();
  std::uint64_t next_size = sc.u64();
  std::uint32_t next_crc = sc.u32();

  SevenZipLayout layout;
  // An archive with no header is a valid empty one: a layout without folders or entries.
  if (next_size == 0) return layout;
  // Offset first, then size against what remains, so nothing wraps: in a file of 100 bytes, offset
  // 40 leaves at most 28 for the header.
  if (next_size > header_limit || next_offset > file_size - start_header_size ||
      next_size > file_size - start_header_size - next_offset)
    return std::nullopt;
  auto header = read_at(fd, start_header_size + next_offset, next_size);
  if (!header || crc_of(*header) != next_crc) return std::nullopt;

  // Each round parses one header. Up to four encoded layers are unwrapped; a fifth fails the
  // k_header test, so nesting cannot go on without end.
  for (int depth = 0;; ++depth) {
    Cursor c(*header);
    std::uint64_t id = c.number();
    if (id == k_encoded_header && depth < 4) {
      Streams packed;
      if (!read_streams(c, file_size, packed)) return std::nullopt;
      auto unpacked = unpack_header(fd, packed);
      if (!unpacked) return std::nullopt;
      *header = std::move(*unpacked);
      // `c` viewed the bytes just replaced, so the next round starts with a new cursor.
      continue;
    }
    if (id != k_header) return std::nullopt;
    Streams streams;
    id = c.number();
    if (id == k_main_streams_info) {
      if (!read_streams(c, file_size, streams)) return std::nullopt;
      id = c.number();
    }
    if (id == k_files_info) {
      if (!read_files(c, streams, layout)) return std::nullopt;
      id = c.number();
    } else if (!streams.subs.empty()) {
      // Streams that hold file data but have no file list cannot be given to any entry.
      return std::nullopt;
    }
    if (!c.ok() || id != k_end) return std::nullopt;
    // Moved last, once the entries are built; their `folder` is an index into this list, so its
    // order must stay as read.
    layout.folders = std::move(streams.folders);
    return layout;
  }
}

}  // namespace omra::archive::detail
