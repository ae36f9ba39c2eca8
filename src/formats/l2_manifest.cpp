#include "formats/l2_manifest.hpp"

namespace omra::formats {

std::expected<L2Manifest, json::Error> deserialize_l2_manifest(std::string_view bytes) {
  return json::from_json<L2Manifest>(bytes);
}

}  // namespace omra::formats
