#include "formats/modpack_manifest.hpp"

namespace omra::formats {

std::expected<Manifest, json::Error> deserialize_manifest(std::string_view bytes) {
  return json::from_json<Manifest>(bytes);
}

}  // namespace omra::formats
