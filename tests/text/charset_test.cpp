/*
 * Checks, table by table, how an answer's body becomes UTF-8 text: the charset is taken from the
 * content type, its label is mapped to a converter's name, and the bytes are decoded. The first
 * two tests cover charset_parameter and charset_converter alone, and the last runs
 * decode_answer_text on whole inputs. The tests share no state, and a failed row does not stop the
 * rows after it.
 */
#include "text/charset.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace omra::text {
namespace {

TEST(Charset, ParameterOfAContentType) {
  // An empty value and a missing parameter are different answers: "charset=" gives an empty text,
  // "format=flowed" alone gives nothing. Quoted values matter as well: the ";charset=koi8-r"
  // inside the quoted title is part of that title, so the later cp1251 is the answer.
  const struct {
    std::string content_type;
    std::optional<std::string> charset;
  } cases[] = {
      {"text/html; charset=windows-1251", "windows-1251"},
      {"text/html;charset=KOI8-R", "KOI8-R"},
      {"text/plain; CharSet = utf-16le ", "utf-16le"},
      {"text/plain; format=flowed; charset=iso-8859-5; x=y", "iso-8859-5"},
      {R"(text/plain; charset="windows-1252")", "windows-1252"},
      {R"(text/plain; title="a;charset=koi8-r"; charset=cp1251)", "cp1251"},
      {R"(text/plain; charset="we\"ird")", "we\"ird"},
      {"text/plain; flag; charset=utf-8", "utf-8"},
      {"text/plain; charset=", ""},
      {"text/plain", std::nullopt},
      {"text/plain; format=flowed", std::nullopt},
      {"text/plain; xcharset=koi8-r", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(charset_parameter(c.content_type), c.charset) << c.content_type;
  }
}

TEST(Charset, ConverterOfALabel) {
  // Labels match whatever their case and outer spaces. Latin-1 and ASCII labels lead to
  // WINDOWS-1252, and plain "utf-16" to little endian. Unknown and empty labels give nothing,
  // which leaves the fallback to the caller.
  const struct {
    std::string label;
    std::optional<std::string_view> converter;
  } cases[] = {
      {"windows-1251", "WINDOWS-1251"},
      {"CP1251", "WINDOWS-1251"},
      {" windows-1250 ", "WINDOWS-1250"},
      {"windows-1258", "WINDOWS-1258"},
      {"koi8-r", "KOI8-R"},
      {"KOI8-U", "KOI8-U"},
      {"iso-8859-5", "ISO-8859-5"},
      {"ISO-8859-15", "ISO-8859-15"},
      {"iso-8859-1", "WINDOWS-1252"},
      {"latin1", "WINDOWS-1252"},
      {"us-ascii", "WINDOWS-1252"},
      {"utf-16", "UTF-16LE"},
      {"UTF-16BE", "UTF-16BE"},
      {"utf-8", "UTF-8"},
      {"utf8", "UTF-8"},
      {"ebcdic-1047", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(charset_converter(c.label), c.converter) << c.label;
  }
}

TEST(Charset, DecodesTheBodyByTheNamedCharset) {
  // Texts with zero bytes are built with an explicit length, as a plain literal would end at the
  // first zero. One expected text is split before "A" because the hex escape would otherwise take
  // that letter as a further digit. Malformed input becomes U+FFFD and decoding goes on: the lone
  // surrogate D800 before "A" gives the replacement character and then "A", and the odd last byte
  // 42 gives one more.
  const struct {
    const char* name;
    std::string content_type;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"windows-1251", "text/html; charset=windows-1251", "\xce\xf8\xe8\xe1\xea\xe0 \xb8\xe6",
       "Ошибка ёж"},
      {"koi8-r", "text/plain; charset=koi8-r", "\xef\xdb\xc9\xc2\xcb\xc1", "Ошибка"},
      {"iso-8859-5", "text/plain; charset=iso-8859-5", "\xbe\xe8\xd8\xd1\xda\xd0", "Ошибка"},
      {"latin1_is_windows_1252", "text/plain; charset=iso-8859-1", "caf\xe9 \x80", "café €"},
      {"utf-16le", "text/plain; charset=utf-16le", std::string("\x1e\x04\x48\x04", 4), "Ош"},
      {"utf-16be", "text/plain; charset=utf-16be", std::string("\x04\x1e\x04\x48", 4), "Ош"},
      {"utf-16_bom_picks_big_endian", "text/plain; charset=utf-16",
       std::string("\xfe\xff\x04\x1e\x04\x48", 6), "Ош"},
      {"utf-16_without_bom_is_little_endian", "text/plain; charset=utf-16",
       std::string("\x1e\x04\x48\x04", 4), "Ош"},
      {"utf-16_lone_surrogate", "text/plain; charset=utf-16le", std::string("\x00\xd8\x41\x00", 4),
       "\xEF\xBF\xBD"
       "A"},
      {"utf-16_odd_length", "text/plain; charset=utf-16le", std::string("\x41\x00\x42", 3),
       "A\xEF\xBF\xBD"},
      {"no_charset_is_utf8", "text/plain", "Ошибка", "Ошибка"},
      {"unknown_charset_is_utf8", "text/plain; charset=x-nothing", "ok \xff", "ok \xEF\xBF\xBD"},
      {"utf8_invalid_sequences", "application/json; charset=utf-8", "a\xce\xf8z",
       "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"empty", "text/html; charset=windows-1251", "", ""},
  };
  for (const auto& c : cases) {
    // The row's name is printed on a failure, since the raw bytes would be hard to read.
    EXPECT_EQ(decode_answer_text(c.bytes, c.content_type), c.text) << c.name;
  }
}

}  // namespace
}  // namespace omra::text
