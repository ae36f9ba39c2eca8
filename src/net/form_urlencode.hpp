// Query strings in the application/x-www-form-urlencoded serialisation.
//
// libcurl's own escaping is a different rule (it keeps "~", escapes "*" and writes a blank as
// "%20"), so the site would see other bytes than it signs and expects; this is written out here.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace omra::net {

using QueryPair = std::pair<std::string, std::string>;

// Letters, digits and "*", "-", ".", "_" kept; the blank as "+"; every other byte (each byte
// of a UTF-8 sequence on its own) as "%" and two upper-case hexadecimal digits.
std::string form_urlencode(std::string_view text);

// `base` followed, when `query` is not empty, by "?" and the pairs in their order, each
// name "=" value with both encoded by `form_urlencode`, joined by "&". `base` is taken as it
// stands (it is expected to carry no query of its own).
std::string url_with_query(std::string_view base, const std::vector<QueryPair>& query);

}  // namespace omra::net
