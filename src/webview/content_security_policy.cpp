/*
 * Extends a content security policy so that it admits scripts by their hash. The policy is copied
 * directive by directive, split at ';', and the hash sources are inserted into the first
 * script-src or added as a new directive at the end. With no hash sources the text comes out
 * unchanged.
 */
#include "webview/content_security_policy.hpp"

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"

namespace omra::webview {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_script_src(std::string_view directive) {
  directive = trim(directive);
  constexpr std::string_view name = "script-src";
  // The character after the name is tested so that "script-src-elem" does not count as script-src.
  return directive.starts_with(name) &&
         (directive.size() == name.size() || directive[name.size()] == ' ');
}

}  // namespace

std::string policy_with_script_hashes(std::string_view policy,
                                      std::span<const std::string_view> hash_sources) {
  std::string sources;
  for (const auto source : hash_sources) {
    sources += ' ';
    sources += source;
  }
  std::string out;
  bool extended = false;
  std::size_t start = 0;
  // The `<=` lets a policy ending in ';' yield one last empty directive, after which the break
  // below ends the loop.
  while (start <= policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    const auto directive = policy.substr(start, end - start);
    // Only the first script-src is extended, since browsers ignore a repeated directive.
    if (!extended && is_script_src(directive)) {
      // The hash sources follow the directive's last source, before the spacing that may
      // separate it from the next ';'.
      const auto last = directive.find_last_not_of(" \t") + 1;
      out += directive.substr(0, last);
      out += sources;
      out += directive.substr(last);
      extended = true;
    } else {
      out += directive;
    }
    if (end == policy.size()) break;
    out += ';';
    start = end + 1;
  }
  if (!extended && !hash_sources.empty()) {
    if (!trim(out).empty()) out += "; ";
    out += "script-src";
    out += sources;
  }
  return out;
}

// The hash covers the exact bytes, so even a changed space in the script needs a new source.
std::string script_hash_source(std::string_view script) {
  return "'sha256-" + crypto::base64_encode(crypto::sha256(script)) + "'";
}

}  // namespace omra::webview
