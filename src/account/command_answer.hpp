// What an account command answers the page: the JSON text of its result, or its error text.
#pragma once

#include <expected>
#include <string>

namespace omra::account {

using CommandAnswer = std::expected<std::string, std::string>;

}  // namespace omra::account
