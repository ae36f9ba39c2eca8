/*
 * Runs the update check against a local fake release host and looks at both of its forms: the
 * structured information and the JSON or error text given to the caller. Each test first sets what
 * the host answers for updates.json, then makes the check with the host's configuration, in which
 * the running version is 0.1.24. The cases cover the choice of download, the changelog, the
 * request itself, the wording of failures and the time limit.
 */
#include "updater/update_check.hpp"

#include <gtest/gtest.h>

#include "updater/release_host.hpp"

namespace omra::updater {
namespace {

using namespace std::chrono_literals;
using test::FakeResponse;
using test::ReleaseHost;

class UpdateCheckTest : public ::testing::Test {
 protected:
  ReleaseHost host;
};

// The platform's own entry wins over the top-level url and sig, which serve as the fallback when
// there is none. Versions compare by number: 0.1.3 is older than 0.1.24, although it sorts after
// it as text. The changelog keeps releases newer than the running one, oldest first, so 0.1.30,
// 0.1.20 and 0.1.25 become 0.1.25 and 0.1.30.
TEST_F(UpdateCheckTest, BuildsTheUpdateInformationFromEachKindOfReleaseList) {
  struct Case {
    std::string name;
    std::string list;
    bool available;
    std::string url;
    std::string sig;
    std::vector<std::string> changelog;
  };
  // The Linux entry comes first, so taking the first entry instead of the matching one would give
  // `L` and fail.
  const std::string platforms =
      R"("platforms":{"linux-x86_64":{"url":"L","sig":"l"},"windows-x86_64":{"url":"W","sig":"w"}})";
  const std::string releases =
      R"("releases":[{"version":"0.1.30","notes":"thirty"},{"version":"0.1.20"},{"version":"0.1.25"}])";
  // Two cases pin down less obvious rules. Platform keys match by exact case, so `Windows-x86_64`
  // is ignored, and a list with only a version is valid and gives an empty url and sig.
  const Case cases[] = {
      {"newer",
       R"({"version":"0.1.30","url":"T","sig":"t",)" + platforms + "," + releases + "}",
       true,
       "W",
       "w",
       {"0.1.25", "0.1.30"}},
      {"older",
       R"({"version":"0.1.3","url":"T","sig":"t",)" + platforms + "}",
       false,
       "W",
       "w",
       {}},
      {"equal", R"({"version":"0.1.24","url":"T","sig":"t"})", false, "T", "t", {}},
      {"no entry for this platform",
       R"({"version":"0.2","url":"T","sig":"t","platforms":{"Windows-x86_64":{"url":"W","sig":"w"}}})",
       true,
       "T",
       "t",
       {}},
      {"only a version", R"({"version":"0.2"})", true, "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.serve_list(c.list);
    auto info = fetch_update_info(host.config());
    ASSERT_TRUE(info.has_value()) << info.error().display();
    EXPECT_EQ(info->available, c.available);
    EXPECT_EQ(info->current_version, "0.1.24");
    EXPECT_EQ(info->url, c.url);
    EXPECT_EQ(info->sig, c.sig);
    std::vector<std::string> versions;
    // The vectors are compared in order, so this checks the sorting as well as the selection.
    for (const auto& e : info->changelog) versions.push_back(e.version);
    EXPECT_EQ(versions, c.changelog);
  }
}

TEST_F(UpdateCheckTest, AnswersTheExactJsonOfTheUpdateInformation) {
  // The top-level pub_date is read without complaint but is not passed on, while a changelog entry
  // keeps its own. The platforms belong to the release entry here, so the top-level `U` and `S`
  // are used.
  host.serve_list(
      R"({"version":"0.1.25","notes":"Новое","url":"U","sig":"S","pub_date":"2024-01-01",)"
      R"("releases":[{"version":"0.1.25","url":"u","sig":"s","notes":"n","pub_date":"d",)"
      R"("platforms":{"windows-x86_64":{"url":"pu","sig":"ps"}}}]})");
  auto answer = check_for_update(host.config());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer,
            R"({"available":true,"current_version":"0.1.24","latest_version":"0.1.25",)"
            R"("notes":"Новое","url":"U","sig":"S","changelog":[{"version":"0.1.25","url":"u",)"
            R"("sig":"s","notes":"n","pub_date":"d","platforms":{"windows-x86_64":{"url":"pu",)"
            R"("sig":"ps"}}}]})");
}

TEST_F(UpdateCheckTest, AsksForTheListWithoutUserAgentOrSignedHeaders) {
  host.serve_list(R"({"version":"0.1.24"})");
  ASSERT_TRUE(fetch_update_info(host.config()).has_value());
  auto requests = host.server().requests();
  // A single request also shows that the check does not retry or probe the host beforehand.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/launcher/updates.json");
  EXPECT_FALSE(requests[0].has_header("User-Agent"));
  for (const auto& [name, value] : requests[0].headers)
    EXPECT_FALSE(name.starts_with("X-")) << name;
}

TEST_F(UpdateCheckTest, WordsEveryFailureAsTheUpdateErrorText) {
  struct Case {
    std::string name;
    FakeResponse response;
    std::string text;
  };
  // The host sends its own reason phrase here, and the expected text still has the standard one
  // for 404. The wording thus depends on the status code alone.
  FakeResponse renamed = FakeResponse::text(404, "gone");
  renamed.reason = "Nope";
  // Any status other than success is a server error, including a redirect, which is reported and
  // not followed. A body that is not exactly one valid list is a parse error, and all of those
  // share one text, whether the JSON is broken, followed by more text or lacks a required field.
  const Case cases[] = {
      {"missing list", FakeResponse::text(404, "no such file"),
       "server: updates.json 404 Not Found"},
      {"own reason phrase", renamed, "server: updates.json 404 Not Found"},
      {"server failure", FakeResponse::text(503, "busy"),
       "server: updates.json 503 Service Unavailable"},
      {"redirect is not followed", FakeResponse::text(302, ""), "server: updates.json 302 Found"},
      {"no JSON", FakeResponse::text(200, "<html>hi</html>"),
       "parse: error decoding response body"},
      {"no version", FakeResponse::text(200, R"({"url":"x"})"),
       "parse: error decoding response body"},
      {"trailing text", FakeResponse::text(200, R"({"version":"1"} x)"),
       "parse: error decoding response body"},
      {"platform entry without sig",
       FakeResponse::text(200, R"({"version":"1","platforms":{"windows-x86_64":{"url":"u"}}})"),
       "parse: error decoding response body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.serve("/launcher/updates.json", c.response);
    auto answer = check_for_update(host.config());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.text);
  }
}

TEST_F(UpdateCheckTest, TransportFailuresCarryTheClientText) {
  Config config = host.config();
  const std::string url = host.base() + "/updates.json";
  host.serve("/launcher/updates.json", [] {
    FakeResponse r;
    r.shape = FakeResponse::Shape::stall;
    return r;
  }());
  UpdateLimits limits;
  // The host never answers, so this short limit is what ends the call.
  limits.list_timeout = 300ms;
  auto stalled = check_for_update(config, limits);
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error(), "http: operation timed out for url (" + url + ")");

  FakeResponse cut;
  cut.shape = FakeResponse::Shape::cut_body;
  cut.body = R"({"version":"0.1.25","notes":"long enough"})";
  // The connection ends after 10 bytes of a longer body. Only the start of the message is
  // compared, because the transport adds its own detail behind it.
  cut.cut_after = 10;
  host.serve("/launcher/updates.json", cut);
  auto broken = check_for_update(config);
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("http: error reading response body for url (" + url + ")"))
      << broken.error();
}

TEST_F(UpdateCheckTest, ASlowListThatArrivesWithinTheLimitReads) {
  FakeResponse slow;
  slow.shape = FakeResponse::Shape::slow;
  slow.body = R"({"version":"0.1.25","notes":"slowly"})";
  // The body has 37 bytes, so it goes out in ten pieces and takes roughly 180 ms.
  slow.piece_size = 4;
  slow.piece_interval = 20ms;
  host.serve("/launcher/updates.json", slow);
  auto info = fetch_update_info(host.config());
  ASSERT_TRUE(info.has_value()) << info.error().display();
  EXPECT_EQ(info->notes, "slowly");

  UpdateLimits limits;
  // Bytes keep arriving every 20 ms and the call still fails, so the limit covers the whole
  // request and not the silence between two pieces.
  limits.list_timeout = 100ms;
  auto late = fetch_update_info(host.config(), limits);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind, UpdateErrorKind::transport);
}

}  // namespace
}  // namespace omra::updater
