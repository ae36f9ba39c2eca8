/*
 * Checks how statuses, URLs and decoding failures become error texts. A table runs status codes
 * through the status check, and direct calls cover the phrase lookup and the cleaned-up URL that
 * such messages use.
 */
#include "net/http_error.hpp"

#include <gtest/gtest.h>

namespace omra::net {
namespace {

TEST(StatusError, NamesTheStatusAndTheUrlFor4xxAnd5xxOnly) {
  struct Case {
    std::uint16_t status;
    std::optional<std::string> text;
  };
  // The values sit on both sides of each border: 399 and 400, 499 and 500, 599 and 600. Where no
  // standard phrase exists, as for 499, the number stands alone in the brackets.
  const Case cases[] = {
      {200, std::nullopt},
      {302, std::nullopt},
      {399, std::nullopt},
      {400, "HTTP status client error (400 Bad Request) for url (http://h/x?a=1)"},
      {404, "HTTP status client error (404 Not Found) for url (http://h/x?a=1)"},
      {499, "HTTP status client error (499) for url (http://h/x?a=1)"},
      {500, "HTTP status server error (500 Internal Server Error) for url (http://h/x?a=1)"},
      {503, "HTTP status server error (503 Service Unavailable) for url (http://h/x?a=1)"},
      {599, "HTTP status server error (599) for url (http://h/x?a=1)"},
      {600, std::nullopt},
  };
  for (const auto& c : cases) {
    auto error = status_error(c.status, "http://h/x?a=1");
    // Stops before the error is read if its presence is not as expected.
    ASSERT_EQ(error.has_value(), c.text.has_value()) << c.status;
    if (!error) continue;
    EXPECT_EQ(error->kind, ErrorKind::status);
    EXPECT_EQ(error->status, c.status);
    EXPECT_EQ(error->display(), *c.text);
  }
}

TEST(StatusError, ReasonPhrasesAndDisplayedUrls) {
  EXPECT_EQ(standard_reason_phrase(404), "Not Found");
  EXPECT_EQ(standard_reason_phrase(203), "Non-Authoritative Information");
  EXPECT_EQ(standard_reason_phrase(299), "");
  // Each control byte becomes one question mark: two for the line break, one for the delete
  // character.
  EXPECT_EQ(url_for_display("http://h/a\r\nb\x7f"), "http://h/a??b?");
  EXPECT_EQ(decode_error("http://h/s", "expected value at line 1 column 1").display(),
            "error decoding response body for url (http://h/s): expected value at line 1 column 1");
}

}  // namespace
}  // namespace omra::net
