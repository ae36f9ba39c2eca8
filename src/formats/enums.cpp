#include "formats/enums.hpp"

namespace omra::formats {

crypto::DigestAlgorithm algorithm_of(HashFormat f) {
  switch (f) {
    case HashFormat::sha512:
      return crypto::DigestAlgorithm::sha512;
    case HashFormat::sha1:
      return crypto::DigestAlgorithm::sha1;
    case HashFormat::sha256:
      break;
  }
  return crypto::DigestAlgorithm::sha256;
}

std::string_view display_name(HashFormat f) {
  switch (f) {
    case HashFormat::sha256:
      return "Sha256";
    case HashFormat::sha512:
      return "Sha512";
    case HashFormat::sha1:
      return "Sha1";
  }
  return "";
}

std::string_view display_name(Channel c) { return json::enum_name(c); }

bool deserialize_channel(json::Reader& r, Channel& out) { return json::read_enum(r, out); }
bool deserialize_hash_format(json::Reader& r, HashFormat& out) { return json::read_enum(r, out); }
bool deserialize_mod_side(json::Reader& r, ModSide& out) { return json::read_enum(r, out); }
bool deserialize_mod_source(json::Reader& r, ModSource& out) { return json::read_enum(r, out); }

}  // namespace omra::formats
