// The content security policy under which both pages run.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace omra::webview {

inline constexpr std::string_view base_policy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'";

// The policy with the hash sources appended to its script-src directive, in the order given
// (a policy without script-src gets one); nothing else in it changes.
std::string policy_with_script_hashes(std::string_view policy,
                                      std::span<const std::string_view> hash_sources);

// "'sha256-BASE64'" of the bytes: the source that admits exactly this script text.
std::string script_hash_source(std::string_view script);

}  // namespace omra::webview
