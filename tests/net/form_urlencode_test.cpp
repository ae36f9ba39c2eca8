/*
 * Checks two helpers with fixed input and output pairs: one encodes a single string for a form,
 * the other appends encoded name and value pairs to a URL. Both sides of a pair go through the
 * same encoding.
 */
#include "net/form_urlencode.hpp"

#include <gtest/gtest.h>

namespace omra::net {
namespace {

TEST(FormUrlencode, EncodesByTheFormRule) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // The length 4 in the last-but-one case is needed because its first byte is a null, which would
  // otherwise end the string.
  const Case cases[] = {
      {"", ""},
      {"AZaz09", "AZaz09"},
      {"-._*", "-._*"},
      {"a b", "a+b"},
      {"~", "%7E"},  // curl_easy_escape would keep it
      {"+", "%2B"},
      {"&=?#/%", "%26%3D%3F%23%2F%25"},
      {"Привет", "%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82"},
      {std::string("\0\n\x7f\xff", 4), "%00%0A%7F%FF"},
      {"  ", "++"},
  };
  for (const auto& c : cases) EXPECT_EQ(form_urlencode(c.input), c.expected) << c.input;
}

TEST(UrlWithQuery, JoinsPairsInOrder) {
  EXPECT_EQ(url_with_query("http://h/api/chat/stream", {}), "http://h/api/chat/stream");
  EXPECT_EQ(url_with_query("http://h/p", {{"server", "-2"}}), "http://h/p?server=-2");
  EXPECT_EQ(url_with_query("http://h/p", {{"server", "2"}, {"character", "Дед Мороз&co"}}),
            "http://h/p?server=2&character=%D0%94%D0%B5%D0%B4+%D0%9C%D0%BE%D1%80%D0%BE%D0%B7%26co");
  EXPECT_EQ(url_with_query("http://h/p", {{"a b", ""}}), "http://h/p?a+b=");
}

}  // namespace
}  // namespace omra::net
