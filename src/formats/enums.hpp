// The four enumerations several records share. Each is held as its index and written and
// read as its exact lower-case string.
#pragma once

#include <array>
#include <string_view>

#include "crypto/digest.hpp"
#include "json/codec.hpp"

namespace omra::formats {

enum class Channel { stable, beta, dev };
enum class HashFormat { sha256, sha512, sha1 };
enum class ModSide { both, client, server };
enum class ModSource { mirror, modrinth, curseforge };

// Display names used in error texts ("Sha256", ...).
std::string_view display_name(HashFormat f);

// The digest a hash format names.
crypto::DigestAlgorithm algorithm_of(HashFormat f);
std::string_view display_name(Channel c);

// Each reads one value of its enumeration at the reader's current place.
bool deserialize_channel(json::Reader& r, Channel& out);
bool deserialize_hash_format(json::Reader& r, HashFormat& out);
bool deserialize_mod_side(json::Reader& r, ModSide& out);
bool deserialize_mod_source(json::Reader& r, ModSource& out);

}  // namespace omra::formats

namespace omra::json {
template <>
struct Enum<formats::Channel> {
  static constexpr std::array<std::string_view, 3> names = {"stable", "beta", "dev"};
};
template <>
struct Enum<formats::HashFormat> {
  static constexpr std::array<std::string_view, 3> names = {"sha256", "sha512", "sha1"};
};
template <>
struct Enum<formats::ModSide> {
  static constexpr std::array<std::string_view, 3> names = {"both", "client", "server"};
};
template <>
struct Enum<formats::ModSource> {
  static constexpr std::array<std::string_view, 3> names = {"mirror", "modrinth", "curseforge"};
};
}  // namespace omra::json
