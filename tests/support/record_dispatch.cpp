/*
 * Lets a caller pick a record type by a run-time name. One table maps each name to a reader built
 * for its C++ type; the reader parses the bytes and writes the record back as JSON, and the public
 * functions are lookups in that table.
 */
#include "support/record_dispatch.hpp"

#include <functional>
#include <map>

#include "formats/api_responses.hpp"
#include "formats/l2_manifest.hpp"
#include "formats/modpack_manifest.hpp"
#include "formats/stored_records.hpp"
#include "formats/update_manifest.hpp"

namespace omra::test {
namespace {

using Reader = std::function<std::expected<std::string, std::string>(std::string_view, bool)>;

// With value_path the bytes become a generic JSON value first and the record is converted from
// that; otherwise the record is read straight from the text. Both ways end in to_json, so a test
// can compare their results for the same input. Only the message of a parse or conversion error is
// passed on.
template <class T>
Reader reader_for() {
  return [](std::string_view bytes, bool value_path) -> std::expected<std::string, std::string> {
    if (value_path) {
      auto v = json::parse_value(bytes);
      if (!v) return std::unexpected(v.error().message);
      auto r = json::from_value<T>(*v);
      if (!r) return std::unexpected(r.error().message);
      return json::to_json(*r);
    }
    auto r = json::from_json<T>(bytes);
    if (!r) return std::unexpected(r.error().message);
    return json::to_json(*r);
  };
}

// Built on the first call and constant afterwards, so concurrent lookups need no lock. std::less<>
// allows searching by string_view without making a std::string. A new record type needs one line
// here to be known to all the functions below.
const std::map<std::string, Reader, std::less<>>& readers() {
  using namespace formats;
  static const std::map<std::string, Reader, std::less<>> table = {
      {"L2Manifest", reader_for<L2Manifest>()},
      {"L2Server", reader_for<L2Server>()},
      {"L2Tls", reader_for<L2Tls>()},
      {"L2Bundle", reader_for<L2Bundle>()},
      {"L2File", reader_for<L2File>()},
      {"Manifest", reader_for<Manifest>()},
      {"Loader", reader_for<Loader>()},
      {"JavaSpec", reader_for<JavaSpec>()},
      {"ServerSpec", reader_for<ServerSpec>()},
      {"TlsTunnel", reader_for<TlsTunnel>()},
      {"ModEntry", reader_for<ModEntry>()},
      {"ExtraEntry", reader_for<ExtraEntry>()},
      {"Bundle", reader_for<Bundle>()},
      {"UpdateManifest", reader_for<UpdateManifest>()},
      {"ReleaseEntry", reader_for<ReleaseEntry>()},
      {"PlatformPayload", reader_for<PlatformPayload>()},
      {"UpdateInfo", reader_for<UpdateInfo>()},
      {"Settings", reader_for<Settings>()},
      {"Profile", reader_for<Profile>()},
      {"Session", reader_for<Session>()},
      {"RegisterResponse", reader_for<RegisterResponse>()},
      {"FingerprintBannedError", reader_for<FingerprintBannedError>()},
      {"IssueTempPasswordResponse", reader_for<IssueTempPasswordResponse>()},
      {"UploadSkinResponse", reader_for<UploadSkinResponse>()},
      {"ChallengeResponse", reader_for<ChallengeResponse>()},
      {"LoginResponse", reader_for<LoginResponse>()},
  };
  return table;
}

}  // namespace

std::expected<std::string, std::string> read_record_as_json(std::string_view record,
                                                            std::string_view bytes,
                                                            bool value_path) {
  // Names match exactly, case included: "Bundle" is found, "bundle" gives the unknown record
  // error.
  auto it = readers().find(record);
  if (it == readers().end()) return std::unexpected("unknown record " + std::string(record));
  return it->second(bytes, value_path);
}

bool is_known_record(std::string_view record) { return readers().contains(record); }

std::vector<std::string> known_records() {
  std::vector<std::string> out;
  // The map is sorted, so the names come in byte order and not in table order: "Bundle" first,
  // then "ChallengeResponse".
  for (const auto& [name, _] : readers()) out.push_back(name);
  return out;
}

}  // namespace omra::test
