#include "archive/seven_zip/seven_zip_header.hpp"

#include <algorithm>
#include <cstdint>

#include "text/unicode_text.hpp"

namespace omra::archive::detail {

namespace {

enum Id : std::uint64_t {
  id_end = 0x00,
  id_header = 0x01,
  id_main_streams_info = 0x04,
  id_files_info = 0x05,
  id_pack_info = 0x06,
  id_unpack_info = 0x07,
  id_substreams_info = 0x08,
  id_size = 0x09,
  id_crc = 0x0A,
  id_folder = 0x0B,
  id_coders_unpack_size = 0x0C,
  id_num_unpack_stream = 0x0D,
  id_empty_stream = 0x0E,
  id_empty_file = 0x0F,
  id_anti = 0x10,
  id_name = 0x11,
  id_ctime = 0x12,
  id_atime = 0x13,
  id_mtime = 0x14,
  id_attributes = 0x15,
  id_encoded_header = 0x17,
  id_dummy = 0x19,
};

constexpr std::uint32_t attribute_directory = 0x10;
constexpr std::uint32_t attribute_unix_extension = 0x8000;

// A cursor over header bytes. The first read past the end, or any value out of the range a
// caller allows, marks it failed; later reads answer zeros, so a parse can check once.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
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

  // Whether what is left could hold `n` items that each take at least one byte (or bit,
  // with `per_byte` 8), so that no count can make us allocate more than the header could
  // describe.
  bool can_hold(std::uint64_t n, std::size_t per_byte = 1) const {
    return n <= static_cast<std::uint64_t>(left()) * per_byte + per_byte;
  }

  // A count of such items.
  std::size_t count(std::size_t per_byte = 1) {
    std::uint64_t n = number();
    if (!can_hold(n, per_byte)) {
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

  std::string_view take(std::uint64_t n) {
    if (!ok_ || n > bytes_.size() - pos_) {
      ok_ = false;
      return {};
    }
    auto out = bytes_.substr(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }

  void expect(std::uint64_t id) {
    if (number() != id) ok_ = false;
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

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

std::vector<std::optional<std::uint32_t>> digests(Cursor& c, std::size_t n) {
  auto defined = defined_vector(c, n);
  std::vector<std::optional<std::uint32_t>> out(n);
  for (std::size_t i = 0; i < n && c.ok(); ++i)
    if (defined[i]) out[i] = c.u32();
  return out;
}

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

// What one parse found besides its answer: a refusal that no reader should get past.
struct Parse {
  std::optional<ExtractError> refusal;
  // A folder our reader does not take, and the most memory any coder read so far declares.
  // A declined archive is still read to its end, so that the general reader gets only
  // headers whose counts and sizes are within the limits.
  bool declined = false;
  std::uint64_t declared_memory = 0;
  // The most a coder may declare it unpacks, and the refusal beyond it: the header limit in
  // the folders of an encoded header, the caller's byte limit (when it has one) in the
  // archive's own.
  std::optional<std::uint64_t> unpack_limit;
  ExtractError beyond_unpack_limit;

  bool refuse(std::string text) {
    refusal = ExtractError{ExtractFailure::refused_entry, std::move(text)};
    return false;
  }
  // Folders, streams and entries each count against the entry limit: a folder or a
  // stream no entry takes is of no use, and each costs memory.
  bool too_many(std::size_t n) {
    if (n <= max_entries) return false;
    refuse("refused 7z archive: it lists more than " + std::to_string(max_entries) + " entries");
    return true;
  }
  // What a coder declares it unpacks: no coder of an archive within the limit unpacks more,
  // and the general reader reserves some of these sizes whole (the side streams of BCJ2)
  // before it decodes a byte.
  bool unpacks_too_much(std::uint64_t size) {
    if (!unpack_limit || size <= *unpack_limit) return false;
    refusal = beyond_unpack_limit;
    return true;
  }
  // A count as `Cursor::count` reads it. Above the entry limit the archive is refused, since
  // the general reader would allocate by it; a count the bytes left cannot back fails the
  // parse.
  std::size_t listed(Cursor& c, std::size_t per_byte = 1) {
    std::uint64_t n = c.number();
    if (!c.ok() || too_many(static_cast<std::size_t>(std::min<std::uint64_t>(n, SIZE_MAX))) ||
        !c.can_hold(n, per_byte)) {
      c.fail();
      return 0;
    }
    return static_cast<std::size_t>(n);
  }
};

// The decoder memory a coder declares by its properties: the dictionary of LZMA and LZMA2,
// the model of PPMd; none for the others.
std::uint64_t declared_memory(std::string_view id, std::string_view props) {
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
      v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(props[at + i])) << (8 * i);
    return v;
  };
  if (id == "\x21" && props.size() == 1) {
    unsigned p = static_cast<std::uint8_t>(props[0]);
    if (p >= 40) return 0xFFFFFFFFu;
    return std::uint64_t{2u | (p & 1u)} << (p / 2 + 11);
  }
  if ((id == "\x03\x01\x01" || id == "\x03\x04\x01") && props.size() == 5) return le32(1);
  return 0;
}

// How many streams a folder's coders put out, and which of them is the folder's unpacked
// stream (the last one no bind pair takes, as the general reader counts it).
struct FolderOutputs {
  std::uint64_t count = 0;
  std::uint64_t unpacked = 0;
};

// One folder: its coders, how their streams bind and which are packed. Our reader takes a
// folder of one coder (copy, LZMA or LZMA2) with one stream in and out; any other is read
// through to note what its coders declare and marks the archive declined.
bool read_folder(Cursor& c, SevenZipFolder& folder, FolderOutputs& outputs, Parse& parse) {
  std::uint64_t coders = c.number();
  if (coders == 0 || coders > 4) return false;
  std::uint64_t ins = 0, outs = 0;
  bool taken = coders == 1;
  for (std::uint64_t i = 0; i < coders; ++i) {
    std::uint8_t flags = c.byte();
    if (flags & 0xC0) return false;
    std::string_view id = c.take(flags & 0x0Fu);
    std::uint64_t in = 1, out = 1;
    if (flags & 0x10) {
      in = c.number();
      out = c.number();
      if (in > 4 || out > 4) return false;
    }
    std::string_view props;
    if (flags & 0x20) props = c.take(c.count());
    if (!c.ok()) return false;
    parse.declared_memory = std::max(parse.declared_memory, declared_memory(id, props));
    ins += in;
    outs += out;
    if (!taken || in != 1 || out != 1) {
      taken = false;
      continue;
    }
    folder.properties.assign(props.begin(), props.end());
    if (id == std::string_view("\x00", 1))
      folder.method = Method::copy;
    else if (id == "\x21")
      folder.method = Method::lzma2;
    else if (id == "\x03\x01\x01")
      folder.method = Method::lzma;
    else
      taken = false;
  }
  if (outs == 0 || outs - 1 > ins) return false;
  std::vector<bool> bound(static_cast<std::size_t>(outs), false);
  for (std::uint64_t k = 0; k + 1 < outs; ++k) {
    c.number();
    std::uint64_t out = c.number();
    if (out < outs) bound[static_cast<std::size_t>(out)] = true;
  }
  outputs.count = outs;
  for (std::uint64_t k = 0; k < outs; ++k)
    if (!bound[static_cast<std::size_t>(k)]) outputs.unpacked = k;
  std::uint64_t packed = ins - (outs - 1);
  if (packed > 1)
    for (std::uint64_t k = 0; k < packed; ++k) c.number();
  if (!c.ok()) return false;
  if (!taken || !properties_supported(folder.method, folder.properties)) parse.declined = true;
  return true;
}

// The pack info after its id: where the packed streams start and their sizes. The sizes
// are kept as they are read, so a count the bytes do not back takes no memory.
bool read_pack_info(Cursor& c, std::uint64_t& pack_pos, std::vector<std::uint64_t>& sizes,
                    Parse& parse) {
  pack_pos = c.number();
  std::size_t n = parse.listed(c);
  for (;;) {
    std::uint64_t id = c.number();
    if (!c.ok()) return false;
    if (id == id_end) break;
    if (id == id_size) {
      for (std::size_t i = 0; i < n && c.ok(); ++i) sizes.push_back(c.number());
    } else if (id == id_crc) {
      digests(c, n);
    } else {
      return false;
    }
  }
  return sizes.size() == n;
}

// The unpack info after its id: the folders' coders, unpacked sizes and CRCs.
bool read_unpack_info(Cursor& c, std::vector<SevenZipFolder>& folders, Parse& parse) {
  c.expect(id_folder);
  std::size_t n = parse.listed(c);
  if (!c.ok()) return false;
  if (c.byte() != 0) return false;  // folders kept elsewhere
  std::vector<FolderOutputs> outputs;
  for (std::size_t i = 0; i < n; ++i) {
    SevenZipFolder f;
    FolderOutputs o;
    if (!read_folder(c, f, o, parse)) return false;
    folders.push_back(std::move(f));
    outputs.push_back(o);
  }
  c.expect(id_coders_unpack_size);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::uint64_t k = 0; k < outputs[i].count; ++k) {
      std::uint64_t size = c.number();
      if (!c.ok() || parse.unpacks_too_much(size)) return false;
      if (k == outputs[i].unpacked) folders[i].unpack_size = size;
    }
  }
  std::uint64_t id = c.number();
  if (id == id_crc) {
    auto crcs = digests(c, folders.size());
    for (std::size_t i = 0; i < crcs.size(); ++i) folders[i].crc = crcs[i];
    id = c.number();
  }
  return c.ok() && id == id_end;
}

// Each folder reads one packed stream, in order, from `pack_pos` after the start header.
bool place_folders(std::vector<SevenZipFolder>& folders, std::uint64_t pack_pos,
                   const std::vector<std::uint64_t>& pack_sizes, std::uint64_t file_size) {
  if (pack_sizes.size() != folders.size() || pack_pos > file_size) return false;
  std::uint64_t at = start_header_size + pack_pos;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    auto& f = folders[i];
    if (pack_sizes[i] > file_size || at > file_size - pack_sizes[i]) return false;
    f.pack_offset = at;
    f.pack_size = pack_sizes[i];
    at += pack_sizes[i];
    if (f.method == Method::copy && f.pack_size < f.unpack_size) return false;
  }
  return true;
}

// The sizes of the streams in each folder: all but the last listed, the last what is left.
bool read_substream_sizes(Cursor& c, bool listed, const std::vector<SevenZipFolder>& folders,
                          const std::vector<std::size_t>& per_folder,
                          std::vector<std::uint64_t>& sizes) {
  for (std::size_t i = 0; i < folders.size() && c.ok(); ++i) {
    if (per_folder[i] == 0) continue;
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k + 1 < per_folder[i]; ++k) {
      if (!listed) return false;
      std::uint64_t s = c.number();
      if (s > folders[i].unpack_size - sum) return false;
      sum += s;
      sizes.push_back(s);
    }
    sizes.push_back(folders[i].unpack_size - sum);
  }
  return c.ok();
}

// The substreams info after its id: how each folder's unpacked stream divides into files.
bool read_substreams(Cursor& c, Streams& out, Parse& parse) {
  const auto& folders = out.folders;
  std::vector<std::size_t> per_folder(folders.size(), 1);
  std::uint64_t id = c.number();
  std::size_t total = folders.size();
  if (id == id_num_unpack_stream) {
    total = 0;
    for (auto& n : per_folder) {
      n = parse.listed(c, 8);
      total += n;
      if (parse.too_many(total)) return false;
      if (total > c.left() * 8 + 8 + folders.size()) return false;
    }
    id = c.number();
  }
  std::vector<std::uint64_t> sizes;
  if (!read_substream_sizes(c, id == id_size, folders, per_folder, sizes)) return false;
  if (id == id_size) id = c.number();
  // Streams whose CRC the folder already gives are not listed again.
  std::size_t listed = 0;
  for (std::size_t i = 0; i < folders.size(); ++i)
    if (!(per_folder[i] == 1 && folders[i].crc)) listed += per_folder[i];
  std::vector<std::optional<std::uint32_t>> listed_crcs(listed);
  for (;;) {
    if (!c.ok()) return false;
    if (id == id_end) break;
    if (id != id_crc) return false;
    listed_crcs = digests(c, listed);
    id = c.number();
  }
  std::size_t s = 0, l = 0;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    std::uint64_t offset = 0;
    for (std::size_t k = 0; k < per_folder[i]; ++k, ++s) {
      bool own = per_folder[i] == 1 && folders[i].crc;
      out.subs.push_back({i, offset, sizes[s], own ? folders[i].crc : listed_crcs[l++]});
      offset += sizes[s];
    }
  }
  return true;
}

bool read_streams(Cursor& c, std::uint64_t file_size, Streams& out, Parse& parse) {
  std::uint64_t id = c.number();
  std::vector<std::uint64_t> pack_sizes;
  std::uint64_t pack_pos = 0;
  if (id == id_pack_info) {
    if (!read_pack_info(c, pack_pos, pack_sizes, parse)) return false;
    id = c.number();
  }
  if (id == id_unpack_info) {
    if (!read_unpack_info(c, out.folders, parse)) return false;
    id = c.number();
  }
  // A declined folder may read several packed streams; only ours are placed here, and the
  // general reader places the others.
  if (!c.ok() || (!parse.declined && !place_folders(out.folders, pack_pos, pack_sizes, file_size)))
    return false;
  if (id == id_substreams_info) {
    if (!read_substreams(c, out, parse)) return false;
  } else {
    for (std::size_t i = 0; i < out.folders.size(); ++i)
      out.subs.push_back({i, 0, out.folders[i].unpack_size, out.folders[i].crc});
    return c.ok() && id == id_end;
  }
  return c.ok() && c.number() == id_end;
}

// Little-endian UTF-16 up to its terminating zero, as UTF-8; nothing for an unpaired
// surrogate (the general reader says what it makes of such a name).
std::optional<std::string> next_name(Cursor& c) {
  std::string out;
  for (;;) {
    std::uint32_t unit = c.byte();
    unit |= static_cast<std::uint32_t>(c.byte()) << 8;
    if (!c.ok()) return std::nullopt;
    if (unit == 0) return out;
    std::uint32_t cp = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      std::uint32_t low = c.byte();
      low |= static_cast<std::uint32_t>(c.byte()) << 8;
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    }
    text::append_utf8(out, cp);
  }
}

// What the files info says of each entry before the entries are put together.
struct FileProperties {
  std::size_t count = 0;
  std::vector<bool> empty_stream;
  std::vector<bool> empty_file;
  std::vector<std::optional<std::uint32_t>> attributes;
  std::vector<std::string> names;
  bool have_names = false;
};

bool read_names(Cursor& p, FileProperties& f) {
  if (p.byte() != 0) return false;  // names kept elsewhere
  for (std::size_t i = 0; i < f.count; ++i) {
    auto name = next_name(p);
    if (!name) return false;
    f.names.push_back(std::move(*name));
  }
  f.have_names = true;
  return p.left() == 0;
}

bool read_attributes(Cursor& p, FileProperties& f) {
  auto defined = defined_vector(p, f.count);
  if (p.byte() != 0) return false;
  for (std::size_t i = 0; i < f.count && p.ok(); ++i)
    if (defined[i]) f.attributes[i] = p.u32();
  return true;
}

// One property of the files info, its bytes in `p`.
bool read_file_property(std::uint64_t type, Cursor& p, FileProperties& f) {
  std::size_t empties =
      static_cast<std::size_t>(std::count(f.empty_stream.begin(), f.empty_stream.end(), true));
  switch (type) {
    case id_empty_stream:
      f.empty_stream = bit_vector(p, f.count);
      return true;
    case id_empty_file:
      f.empty_file = bit_vector(p, empties);
      return true;
    case id_anti: {
      auto anti = bit_vector(p, empties);
      return std::find(anti.begin(), anti.end(), true) == anti.end();
    }
    case id_name:
      return read_names(p, f);
    case id_attributes:
      return read_attributes(p, f);
    case id_ctime:
    case id_atime:
    case id_mtime:
    case id_dummy:
      return true;
    default:
      return false;
  }
}

// An entry's kind from its attributes: folder-shaped entries (no stream, not an empty file)
// must be folders and the rest files, unless the Unix mode makes it a link or a device.
bool entry_kind(std::optional<std::uint32_t> attributes, bool folder_shaped, SevenZipEntry& e) {
  std::uint32_t attr = attributes.value_or(0);
  if (attributes && ((attr & attribute_directory) != 0) != folder_shaped) return false;
  e.kind = folder_shaped ? SevenZipEntry::Kind::folder : SevenZipEntry::Kind::file;
  if (!(attr & attribute_unix_extension)) return true;
  std::uint32_t mode = attr >> 16;
  e.mode = mode & 07777;
  switch (mode & 0170000) {
    case 0:
      return true;
    case 0100000:
      return !folder_shaped;
    case 0040000:
      return folder_shaped;
    case 0120000:
      e.kind = SevenZipEntry::Kind::symlink;
      return true;
    default:
      e.kind = SevenZipEntry::Kind::special;
      return true;
  }
}

bool build_entries(FileProperties& f, const Streams& streams, SevenZipLayout& layout) {
  std::size_t sub = 0, empty_index = 0;
  for (std::size_t i = 0; i < f.count; ++i) {
    SevenZipEntry e;
    e.name = std::move(f.names[i]);
    bool has_stream = !f.empty_stream[i];
    bool is_empty_file = false;
    if (!has_stream) {
      is_empty_file = empty_index < f.empty_file.size() && f.empty_file[empty_index];
      ++empty_index;
    }
    if (!entry_kind(f.attributes[i], !has_stream && !is_empty_file, e)) return false;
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
  return sub == streams.subs.size();
}

bool read_files(Cursor& c, const Streams& streams, SevenZipLayout& layout, Parse& parse) {
  FileProperties f;
  f.count = parse.listed(c);
  if (!c.ok()) return false;
  f.empty_stream.assign(f.count, false);
  f.attributes.resize(f.count);
  for (;;) {
    std::uint64_t type = c.number();
    if (!c.ok()) return false;
    if (type == id_end) break;
    Cursor p(c.take(c.number()));
    if (!c.ok() || !read_file_property(type, p, f) || !p.ok()) return false;
  }
  if (!f.have_names && f.count > 0) return false;
  return build_entries(f, streams, layout);
}

// Whether the folders of an encoded header unpack to no more than `header_limit`.
bool header_fits(const Streams& streams, Parse& parse) {
  std::uint64_t total = 0;
  for (const auto& f : streams.folders) {
    if (f.unpack_size > header_limit - total) {
      parse.refusal = header_too_large();
      return false;
    }
    total += f.unpack_size;
  }
  return true;
}

HandOffOrRefusal not_taken(Parse& parse) {
  if (parse.refusal) return HandOffOrRefusal{std::move(parse.refusal)};
  return hand_to_general_reader(parse.declared_memory);
}

bool read_header(Cursor& c, std::uint64_t file_size, SevenZipLayout& layout, Parse& parse) {
  Streams streams;
  std::uint64_t id = c.number();
  if (id == id_main_streams_info) {
    if (!read_streams(c, file_size, streams, parse)) return false;
    id = c.number();
  }
  if (id == id_files_info) {
    if (!read_files(c, streams, layout, parse)) return false;
    id = c.number();
  } else if (!streams.subs.empty()) {
    return false;
  }
  if (!c.ok() || id != id_end) return false;
  layout.folders = std::move(streams.folders);
  return true;
}

}  // namespace

// The general reader reserves what a coder declares before it decodes a byte; beyond the most
// any packer's preset asks, the archive is refused rather than handed on.
HandOffOrRefusal hand_to_general_reader(std::uint64_t declared_memory) {
  if (declared_memory <= general_reader_memory) return HandOffOrRefusal{};
  return HandOffOrRefusal{ExtractError{ExtractFailure::refused_entry,
                                       "refused 7z archive: its coders ask for more than " +
                                           std::to_string(general_reader_memory) +
                                           " bytes of memory"}};
}

ExtractError header_too_large() {
  return ExtractError{
      ExtractFailure::refused_entry,
      "refused 7z archive: its header takes more than " + std::to_string(header_limit) + " bytes"};
}

std::expected<std::variant<SevenZipLayout, PackedHeader>, HandOffOrRefusal> parse_seven_zip_header(
    const HeaderBytes& header) {
  Parse parse;
  parse.declared_memory = header.declared_memory;
  Cursor c(header.bytes);
  std::uint64_t id = c.number();
  if (id == id_encoded_header) {
    parse.unpack_limit = header_limit;
    parse.beyond_unpack_limit = header_too_large();
  } else {
    parse.unpack_limit = header.max_bytes;
    if (header.max_bytes)
      parse.beyond_unpack_limit =
          ExtractError{ExtractFailure::over_limit, limit_exceeded_text(*header.max_bytes)};
  }
  if (id == id_encoded_header && header.may_be_encoded) {
    Streams packed;
    // A header that does not parse, or that our reader does not take, is still held to the
    // header limit: the general reader would unpack it whole.
    bool parsed = read_streams(c, header.file_size, packed, parse) && !parse.declined;
    if (!parse.refusal && !header_fits(packed, parse)) parsed = false;
    if (!parsed) return std::unexpected(not_taken(parse));
    return PackedHeader{std::move(packed.folders), parse.declared_memory};
  }
  SevenZipLayout layout;
  if (id != id_header || !read_header(c, header.file_size, layout, parse) || parse.declined)
    return std::unexpected(not_taken(parse));
  layout.declared_memory = parse.declared_memory;
  return layout;
}

}  // namespace omra::archive::detail
