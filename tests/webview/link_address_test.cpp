#include "webview/link_address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace omra::webview {
namespace {

TEST(LinkAddress, AcceptsWhatTheOpenPatternAccepts) {
  struct Case {
    std::string address;
    bool openable;
  };
  const Case cases[] = {
      {"https://contact.example/omra_support", true},
      {"http://example.org", true},
      {"https://ab", true},
      {"https://a/", true},
      {"https://_x", true},
      {"mailto:support@example.org", true},
      {"mailto:ab", true},
      {"tel:+79990000000", false},  // '+' is no word character
      {"tel:79990000000", true},
      {"https://a b", true},  // any character but a line feed may follow the first one
      {"https://ab\nc", true},
      // One word character and nothing more, or nothing at all.
      {"https://a", false},
      {"https://", false},
      {"mailto:a", false},
      {"tel:", false},
      // The character right after the first word character may not be a line feed.
      {"https://a\nb", false},
      // No word character right after the scheme.
      {"https:///etc/passwd", false},
      {"https://.example.org", false},
      {"https://-x.org", false},
      {"https://пример.рф", false},
      // Other schemes, other spellings, leading text.
      {"HTTPS://example.org", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org", false},
      {"httpx://example.org", false},
      {" https://example.org", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(is_openable_address(c.address), c.openable);
  }
}

}  // namespace
}  // namespace omra::webview
