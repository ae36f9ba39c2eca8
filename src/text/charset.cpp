/*
 * Turns the body of an HTTP answer into UTF-8 text. decode_answer_text takes the charset from the
 * Content-Type value, maps it through the label table to a converter name, and hands the bytes and
 * that name to convert. That function has two forms: MultiByteToWideChar with code pages on
 * Windows, iconv elsewhere. Plain UTF-8, an unknown label and a converter the system lacks all end
 * in lossy_utf8, so none of them is an error for the caller.
 */
#include "text/charset.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <array>
#include <cerrno>
#include <memory>

#include "text/ascii.hpp"
#include "text/unicode_text.hpp"

namespace omra::text {

namespace {

// `label` must be in lower case, because charset_converter compares it with a lower-cased key.
// `converter` is the name convert receives; on Windows a new one also needs a row in code_pages,
// or it counts as missing.
struct Label {
  std::string_view label;
  std::string_view converter;
};

// Labels as web clients name them; several labels may share one converter.
constexpr std::array labels = {
    Label{"utf-8", "UTF-8"},
    Label{"utf8", "UTF-8"},
    Label{"unicode-1-1-utf-8", "UTF-8"},
    Label{"utf-16", "UTF-16LE"},
    Label{"utf-16le", "UTF-16LE"},
    Label{"unicode", "UTF-16LE"},
    Label{"ucs-2", "UTF-16LE"},
    Label{"utf-16be", "UTF-16BE"},
    Label{"unicodefffe", "UTF-16BE"},
    Label{"windows-1250", "WINDOWS-1250"},
    Label{"cp1250", "WINDOWS-1250"},
    Label{"x-cp1250", "WINDOWS-1250"},
    Label{"windows-1251", "WINDOWS-1251"},
    Label{"cp1251", "WINDOWS-1251"},
    Label{"x-cp1251", "WINDOWS-1251"},
    Label{"windows-1252", "WINDOWS-1252"},
    Label{"cp1252", "WINDOWS-1252"},
    Label{"x-cp1252", "WINDOWS-1252"},
    Label{"iso-8859-1", "WINDOWS-1252"},
    Label{"iso8859-1", "WINDOWS-1252"},
    Label{"iso_8859-1", "WINDOWS-1252"},
    Label{"latin1", "WINDOWS-1252"},
    Label{"l1", "WINDOWS-1252"},
    Label{"us-ascii", "WINDOWS-1252"},
    Label{"ascii", "WINDOWS-1252"},
    Label{"windows-1253", "WINDOWS-1253"},
    Label{"cp1253", "WINDOWS-1253"},
    Label{"windows-1254", "WINDOWS-1254"},
    Label{"cp1254", "WINDOWS-1254"},
    Label{"iso-8859-9", "WINDOWS-1254"},
    Label{"iso8859-9", "WINDOWS-1254"},
    Label{"latin5", "WINDOWS-1254"},
    Label{"windows-1255", "WINDOWS-1255"},
    Label{"cp1255", "WINDOWS-1255"},
    Label{"windows-1256", "WINDOWS-1256"},
    Label{"cp1256", "WINDOWS-1256"},
    Label{"windows-1257", "WINDOWS-1257"},
    Label{"cp1257", "WINDOWS-1257"},
    Label{"windows-1258", "WINDOWS-1258"},
    Label{"cp1258", "WINDOWS-1258"},
    Label{"windows-874", "WINDOWS-874"},
    Label{"iso-8859-11", "WINDOWS-874"},
    Label{"tis-620", "WINDOWS-874"},
    Label{"iso-8859-2", "ISO-8859-2"},
    Label{"iso8859-2", "ISO-8859-2"},
    Label{"latin2", "ISO-8859-2"},
    Label{"iso-8859-3", "ISO-8859-3"},
    Label{"iso8859-3", "ISO-8859-3"},
    Label{"iso-8859-4", "ISO-8859-4"},
    Label{"iso8859-4", "ISO-8859-4"},
    Label{"iso-8859-5", "ISO-8859-5"},
    Label{"iso8859-5", "ISO-8859-5"},
    Label{"cyrillic", "ISO-8859-5"},
    Label{"iso-8859-6", "ISO-8859-6"},
    Label{"iso8859-6", "ISO-8859-6"},
    Label{"iso-8859-7", "ISO-8859-7"},
    Label{"iso8859-7", "ISO-8859-7"},
    Label{"greek", "ISO-8859-7"},
    Label{"iso-8859-8", "ISO-8859-8"},
    Label{"iso8859-8", "ISO-8859-8"},
    Label{"iso-8859-10", "ISO-8859-10"},
    Label{"iso8859-10", "ISO-8859-10"},
    Label{"iso-8859-13", "ISO-8859-13"},
    Label{"iso8859-13", "ISO-8859-13"},
    Label{"iso-8859-14", "ISO-8859-14"},
    Label{"iso8859-14", "ISO-8859-14"},
    Label{"iso-8859-15", "ISO-8859-15"},
    Label{"iso8859-15", "ISO-8859-15"},
    Label{"latin9", "ISO-8859-15"},
    Label{"iso-8859-16", "ISO-8859-16"},
    Label{"iso8859-16", "ISO-8859-16"},
    Label{"koi8-r", "KOI8-R"},
    Label{"koi8", "KOI8-R"},
    Label{"koi", "KOI8-R"},
    Label{"cskoi8r", "KOI8-R"},
    Label{"koi8-u", "KOI8-U"},
    Label{"koi8-ru", "KOI8-U"},
    Label{"ibm866", "IBM866"},
    Label{"cp866", "IBM866"},
    Label{"866", "IBM866"},
    Label{"x-mac-cyrillic", "MAC-CYRILLIC"},
    Label{"gbk", "GBK"},
    Label{"gb2312", "GBK"},
    Label{"gb18030", "GB18030"},
    Label{"big5", "BIG5-HKSCS"},
    Label{"shift_jis", "SHIFT_JIS"},
    Label{"sjis", "SHIFT_JIS"},
    Label{"euc-jp", "EUC-JP"},
    Label{"euc-kr", "EUC-KR"},
};

bool is_utf16(std::string_view converter) { return converter.starts_with("UTF-16"); }

#ifdef _WIN32

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

struct CodePage {
  std::string_view converter;
  UINT id;
};

// The converters of the label table as Windows numbers them. ISO-8859-10, -14 and -16 have
// no Windows code page; they read as a converter missing from the system.
constexpr std::array code_pages = {
    CodePage{"WINDOWS-1250", 1250}, CodePage{"WINDOWS-1251", 1251},  CodePage{"WINDOWS-1252", 1252},
    CodePage{"WINDOWS-1253", 1253}, CodePage{"WINDOWS-1254", 1254},  CodePage{"WINDOWS-1255", 1255},
    CodePage{"WINDOWS-1256", 1256}, CodePage{"WINDOWS-1257", 1257},  CodePage{"WINDOWS-1258", 1258},
    CodePage{"WINDOWS-874", 874},   CodePage{"ISO-8859-2", 28592},   CodePage{"ISO-8859-3", 28593},
    CodePage{"ISO-8859-4", 28594},  CodePage{"ISO-8859-5", 28595},   CodePage{"ISO-8859-6", 28596},
    CodePage{"ISO-8859-7", 28597},  CodePage{"ISO-8859-8", 28598},   CodePage{"ISO-8859-13", 28603},
    CodePage{"ISO-8859-15", 28605}, CodePage{"KOI8-R", 20866},       CodePage{"KOI8-U", 21866},
    CodePage{"IBM866", 866},        CodePage{"MAC-CYRILLIC", 10007}, CodePage{"GBK", 936},
    CodePage{"GB18030", 54936},     CodePage{"BIG5-HKSCS", 950},     CodePage{"SHIFT_JIS", 932},
    CodePage{"EUC-JP", 20932},      CodePage{"EUC-KR", 949},
};

void append_utf8(std::string& out, const wchar_t* wide, int count) {
  // WideCharToMultiByte fails on a count of 0 and takes -1 to mean null-terminated text, so
  // neither may reach it.
  if (count <= 0) return;
  // The first call has no buffer and only measures; the second writes exactly that many bytes
  // behind the text already in `out`.
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, count, nullptr, 0, nullptr, nullptr);
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(size));
  WideCharToMultiByte(CP_UTF8, 0, wide, count, out.data() + at, size, nullptr, nullptr);
}

// The UTF-16 text in the given byte order; an odd last byte is one bad sequence.
std::string convert_utf16(std::string_view bytes, bool big_endian) {
  // Clearing the lowest bit rounds the size down to whole units: of 5 bytes, 4 are converted and
  // the fifth becomes the U+FFFD added at the end.
  std::string little(bytes.substr(0, bytes.size() & ~std::size_t{1}));
  if (big_endian) {
    // Big-endian 00 41 becomes 41 00, so one little-endian decoder serves both orders.
    for (std::size_t i = 0; i + 1 < little.size(); i += 2) std::swap(little[i], little[i + 1]);
  }
  std::string out = utf16le_to_utf8(little);
  if (bytes.size() % 2 != 0) append_replacement(out);
  return out;
}

// nullopt when the converter is missing from this system.
std::optional<std::string> convert(std::string_view bytes, std::string_view converter) {
  if (converter == "UTF-16LE") return convert_utf16(bytes, false);
  if (converter == "UTF-16BE") return convert_utf16(bytes, true);
  // 0 stands for "not in the table"; it must not reach MultiByteToWideChar, where 0 is CP_ACP, the
  // system's own code page.
  UINT page = 0;
  for (const CodePage& entry : code_pages) {
    if (entry.converter == converter) page = entry.id;
  }
  if (page == 0 || !IsValidCodePage(page)) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  std::array<wchar_t, 4096> wide;
  // Whole chunks convert in one call; a chunk with a bad sequence is taken apart one sequence
  // (at most four bytes) at a time, so that each bad sequence becomes one U+FFFD.
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t chunk = bytes.size() - at < 1024 ? bytes.size() - at : 1024;
    // MB_ERR_INVALID_CHARS makes the call return 0 on a bad sequence, which is what sends the
    // chunk to the slow loop below.
    int n =
        MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data() + at, static_cast<int>(chunk),
                            wide.data(), static_cast<int>(wide.size()));
    // A chunk that stops before the end of the text is taken whole only when its last byte cannot
    // be a lead byte; otherwise a two-byte character might be cut in half. A trail byte in the
    // lead range also sends a good chunk the slow way, which costs time but not text.
    if (n > 0 && (at + chunk == bytes.size() ||
                  !IsDBCSLeadByteEx(page, static_cast<BYTE>(bytes[at + chunk - 1])))) {
      append_utf8(out, wide.data(), n);
      at += chunk;
      continue;
    }
    const std::size_t end = at + chunk;
    while (at < end) {
      std::size_t length = 1;
      n = 0;
      // Tries 1, 2, 3, then 4 bytes until one length converts: Shift_JIS 82 A0 fails at 1 and
      // gives U+3042 at 2. The bound is the end of the text, not of the chunk, so a character may
      // borrow bytes from the next chunk. `at` can then pass `end`, and the outer loop goes on
      // from there.
      for (; length <= 4 && at + length <= bytes.size(); ++length) {
        n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data() + at,
                                static_cast<int>(length), wide.data(),
                                static_cast<int>(wide.size()));
        if (n > 0) break;
      }
      if (n > 0) {
        append_utf8(out, wide.data(), n);
        at += length;
      } else {
        append_replacement(out);
        // Only the first byte is given up, so the bytes after it get their own chance to start a
        // character.
        ++at;
      }
    }
  }
  return out;
}

#else

// Lets a unique_ptr close the descriptor on each way out of convert. The failure value of
// iconv_open is tested before the pointer takes ownership, so it is never closed.
struct IconvClose {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

// nullopt when the converter is missing from this system.
std::optional<std::string> convert(std::string_view bytes, std::string_view converter) {
  // iconv_open wants a null-terminated name, which a string_view does not promise.
  const std::string from(converter);
  iconv_t raw = iconv_open("UTF-8", from.c_str());
  if (raw == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  const std::unique_ptr<void, IconvClose> cd(raw);
  // One code unit is skipped per bad sequence: two bytes for UTF-16, one for the rest.
  const std::size_t unit = is_utf16(converter) ? 2 : 1;
  std::string out;
  out.reserve(bytes.size());
  // iconv's interface takes a non-const input pointer; it only reads through it.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::array<char, 4096> buffer;
  while (in_left > 0) {
    char* to = buffer.data();
    std::size_t to_left = buffer.size();
    // iconv moves `in` and `to` forward even when it stops on an error, so the output made before
    // the error is appended first and the cause is looked at afterwards.
    const std::size_t done = iconv(raw, &in, &in_left, &to, &to_left);
    out.append(buffer.data(), static_cast<std::size_t>(to - buffer.data()));
    if (done != static_cast<std::size_t>(-1)) continue;
    // The output buffer is full; `in` already stands at the first unread byte, so the next round
    // goes on with an emptied buffer.
    if (errno == E2BIG) continue;
    append_replacement(out);
    if (errno != EILSEQ) break;  // EINVAL: the text ends inside a sequence
    // Capped at what is left, so that `in_left` cannot wrap below zero.
    const std::size_t skip = unit < in_left ? unit : in_left;
    in += skip;
    in_left -= skip;
    // Null pointers return the converter to its initial state, so nothing from before the bad
    // sequence affects the bytes after it.
    iconv(raw, nullptr, nullptr, nullptr, nullptr);
  }
  char* to = buffer.data();
  std::size_t to_left = buffer.size();
  // With no input but an output buffer, iconv writes out what a stateful converter still holds.
  iconv(raw, nullptr, nullptr, &to, &to_left);
  out.append(buffer.data(), static_cast<std::size_t>(to - buffer.data()));
  return out;
}

#endif

}  // namespace

// `i` stands on a ';' at the start of each round. In "text/html; charset=windows-1251" it is 9,
// the name is cut up to the '=', trimmed and lower-cased to "charset", and the rest is the value.
// The first charset parameter wins, and one with an empty value gives an empty string, not
// nullopt.
std::optional<std::string> charset_parameter(std::string_view content_type) {
  const std::string_view& s = content_type;
  std::size_t i = s.find(';');
  while (i != std::string_view::npos) {
    ++i;  // past the ';'
    std::size_t name_end = i;
    while (name_end < s.size() && s[name_end] != '=' && s[name_end] != ';') ++name_end;
    if (name_end == s.size()) break;
    if (s[name_end] == ';') {  // a parameter without a value
      i = name_end;
      continue;
    }
    const std::string name = ascii_lowercase(trim_ascii_blanks(s.substr(i, name_end - i)));
    std::size_t v = name_end + 1;
    while (v < s.size() && is_ascii_blank(s[v])) ++v;
    std::string value;
    if (v < s.size() && s[v] == '"') {
      // A backslash is dropped and the next byte taken as it is, so \" does not end the value. The
      // search for the next ';' starts where this loop stops, so a ';' inside the quotes does not
      // split the parameter. Without a closing quote the value runs to the end.
      for (++v; v < s.size() && s[v] != '"'; ++v) {
        if (s[v] == '\\' && v + 1 < s.size()) ++v;
        value += s[v];
      }
      i = s.find(';', v);
    } else {
      i = s.find(';', v);
      value = std::string(trim_ascii_blanks(s.substr(v, i == std::string_view::npos ? i : i - v)));
    }
    if (name == "charset") return value;
  }
  return std::nullopt;
}

// The view returned points into the constant table, so it stays valid after `label` is gone.
std::optional<std::string_view> charset_converter(std::string_view label) {
  const std::string key = ascii_lowercase(trim_ascii_blanks(label));
  for (const Label& entry : labels) {
    if (entry.label == key) return entry.converter;
  }
  return std::nullopt;
}

std::string decode_answer_text(std::string_view bytes, std::string_view content_type) {
  std::optional<std::string_view> converter;
  if (auto charset = charset_parameter(content_type)) converter = charset_converter(*charset);
  if (!converter || *converter == "UTF-8") return lossy_utf8(bytes);
  // The mark overrides the byte order the label named: FE FF 00 41 sent as "utf-16" is read as
  // UTF-16BE and gives "A". Without a mark the label's own order stands.
  if (is_utf16(*converter) && bytes.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    if (b0 == 0xFF && b1 == 0xFE) {
      converter = "UTF-16LE";
      bytes.remove_prefix(2);
    } else if (b0 == 0xFE && b1 == 0xFF) {
      converter = "UTF-16BE";
      bytes.remove_prefix(2);
    }
  }
  if (auto text = convert(bytes, *converter)) return std::move(*text);
  return lossy_utf8(bytes);
}

}  // namespace omra::text
