/*
 * Checks how script hashes get into the content security policy, from joining given sources,
 * through hashing one text, to the policy built for the embedded files. The last test recomputes
 * the digests from the embedded bytes, so a hash list that no longer fits the scripts makes it
 * fail.
 */
#include "webview/content_security_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.hpp"
#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "webview/context.hpp"
#include "webview/embedded_assets.hpp"

namespace omra::webview {
namespace {

TEST(ContentSecurityPolicy, HashSourcesJoinOnlyTheScriptDirective) {
  const std::vector<std::string_view> two = {"'sha256-A='", "'sha256-B='"};
  struct Case {
    std::string_view policy;
    std::vector<std::string_view> hashes;
    std::string expected;
  };
  // Hashes go after the last script-src value and before any space or semicolon that follows it,
  // and the other directives keep their place. With no hashes the policy is unchanged; with no
  // script-src a new directive holding only the hashes is added at the end.
  const Case cases[] = {
      {base_policy, two,
       "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
       "script-src 'self' 'sha256-A=' 'sha256-B='"},
      {base_policy, {}, std::string(base_policy)},
      {"script-src 'self'; img-src data:", two,
       "script-src 'self' 'sha256-A=' 'sha256-B='; img-src data:"},
      {"script-src 'self' ; img-src data:", two,
       "script-src 'self' 'sha256-A=' 'sha256-B=' ; img-src data:"},
      // A directive whose name only begins like script-src is left alone.
      {"script-src-elem 'none'; script-src 'self'", two,
       "script-src-elem 'none'; script-src 'self' 'sha256-A=' 'sha256-B='"},
      {"default-src 'self'", two, "default-src 'self'; script-src 'sha256-A=' 'sha256-B='"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.policy));
    EXPECT_EQ(policy_with_script_hashes(c.policy, c.hashes), c.expected);
  }
}

TEST(ContentSecurityPolicy, HashSourceOfKnownText) {
  // sha256("") and sha256("abc"), in padded base64.
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // Two quotes, the 7 characters of the prefix and 44 of base64 for 32 bytes make 53.
  EXPECT_EQ(script_hash_source("abc").size(), 53u);
}

// The build computes the hash sources; they must be those of the bytes actually served.
TEST(ContentSecurityPolicy, GeneratedPolicyHoldsTheDigestOfEveryEmbeddedScript) {
  // Built without script_hash_source, so that an error there cannot hide on both sides of the
  // comparison.
  std::vector<std::string> expected_sources;
  for (const auto& file : embedded_files()) {
    if (file.path.ends_with(".js") || file.path.ends_with(".mjs")) {
      expected_sources.push_back("'sha256-" + crypto::base64_encode(crypto::sha256(file.bytes())) +
                                 "'");
    }
  }
  const auto built = embedded_script_hash_sources();
  // Stops on a length mismatch, since the loop below indexes both lists. It also compares by
  // position, so the built sources must keep the order of embedded_files().
  ASSERT_EQ(built.size(), expected_sources.size());
  for (std::size_t i = 0; i < built.size(); ++i) EXPECT_EQ(built[i], expected_sources[i]);

  std::string expected_policy = std::string(base_policy);
  // Plain appending is enough because script-src is the last directive of base_policy.
  for (const auto& source : expected_sources) expected_policy += " " + source;
  EXPECT_EQ(generate_context(build_config()).content_security_policy, expected_policy);
}

}  // namespace
}  // namespace omra::webview
