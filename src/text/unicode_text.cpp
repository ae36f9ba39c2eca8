/*
 * Decodes and encodes UTF-8 by hand, and builds trimming, repair of broken text, UTF-16 conversion
 * and quoting for display on that. decode_at is the one strict decoder: trimming runs it from both
 * ends, and lossy_utf8 uses the length it reports on failure to step over bad bytes. append_utf8
 * is the matching encoder. No function here keeps state or reports an error beyond an empty
 * optional.
 */
#include "text/unicode_text.hpp"

#include <cstdint>
#include <optional>

namespace omra::text {

namespace {

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

using Decoded = Utf8Char;

// Decodes one strict UTF-8 sequence at `i`. On failure, `length` is the number of bytes that
// form the longest valid beginning of a sequence (at least 1): they become one U+FFFD.
std::optional<Decoded> decode_at(std::string_view s, std::size_t i, std::size_t& bad_length) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  bad_length = 1;
  if (c < 0x80) return Decoded{c, 1};
  std::size_t n;
  std::uint32_t cp;
  // Bounds for the second byte only. E0 and F0 raise the lower one to shut out overlong forms, ED
  // lowers the upper one to shut out surrogates, and F4 lowers it to stop at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return std::nullopt;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) return std::nullopt;
    unsigned char t = b(i + k);
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (t < min || t > max) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (t & 0x3F);
    bad_length = k + 1;
  }
  return Decoded{cp, n};
}

// Start of the last code point before `end`, when the text before it is UTF-8.
std::optional<Decoded> decode_before(std::string_view s, std::size_t end, std::size_t& start) {
  std::size_t i = end;
  for (int back = 0; back < 4 && i > 0; ++back) {
    --i;
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      std::size_t bad;
      auto d = decode_at(s, i, bad);
      // The sequence must end exactly at `end`. For "A" followed by a stray 80, the step back
      // finds "A", whose length 1 falls short, so the result is nullopt.
      if (d && i + d->length == end) {
        start = i;
        return d;
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

// `i` must be below s.size(): the first byte is read without a check.
std::optional<Utf8Char> decode_utf8_at(std::string_view s, std::size_t i) {
  std::size_t bad;
  return decode_at(s, i, bad);
}

// The value is not checked, so callers pass neither surrogates nor anything above 0x10FFFF. U+FFFD
// takes the three-byte branch and gives EF BF BD.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Bytes that are not UTF-8 stop the trimming at their end. C2 A0 "dev" 20 loses the no-break space
// and the blank. The result is a view into `s`.
std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t bad;
    auto d = decode_at(s, begin, bad);
    if (!d || !is_white_space(d->code_point)) break;
    begin += d->length;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start;
    auto d = decode_before(s, end, start);
    // `d` is tested first because `start` is set only on success.
    if (!d || start < begin || !is_white_space(d->code_point)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad;
    if (auto d = decode_at(bytes, i, bad)) {
      out.append(bytes.substr(i, d->length));
      i += d->length;
    } else {
      append_utf8(out, 0xFFFD);
      // `bad` is at least 1, so the loop moves on: E2 82 41 gives one U+FFFD for two bytes, then
      // "A".
      i += bad;
    }
  }
  return out;
}

std::string utf16le_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // An odd last byte is left out here; convert_utf16 accounts for it.
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * k])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * k + 1])) << 8;
  };
  for (std::size_t k = 0; k < units; ++k) {
    std::uint32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      std::uint32_t low = unit(k + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Ten bits come from each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++k;
        continue;
      }
    }
    // A surrogate without its partner becomes U+FFFD by itself, and the unit after it is read
    // afresh.
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    append_utf8(out, u);
  }
  return out;
}

std::string debug_quoted(std::string_view utf8) {
  static constexpr const char* hex = "0123456789abcdef";
  auto escaped = [](std::string& out, unsigned char c) {
    out += "\\u{";
    if (c >= 0x10) out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 0xf]);
    out.push_back('}');
  };
  std::string out = "\"";
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          escaped(out, c);
        } else if (c == 0xc2 && i + 1 < utf8.size() &&
                   static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9f) {
          // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F in UTF-8.
          escaped(out, static_cast<unsigned char>(utf8[++i]));
        } else {
          // Bytes of other multi-byte characters are copied one by one, so they come out
          // unchanged.
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace omra::text
