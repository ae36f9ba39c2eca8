// Every record reader on any document. The first byte picks the record, the rest is the
// document. A document the reader takes is written back and read again to the same text,
// and reading it through the parsed-value path gives the same record.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "formats/api_responses.hpp"
#include "formats/l2_manifest.hpp"
#include "formats/modpack_manifest.hpp"
#include "formats/stored_records.hpp"
#include "formats/update_manifest.hpp"
#include "fuzz_check.hpp"

namespace {

using ReadFn = void (*)(std::string_view);

template <class T>
void read_and_check(std::string_view document) {
  auto direct = omra::json::from_json<T>(document);
  auto value = omra::json::parse_value(document);
  if (!direct) {
    FUZZ_CHECK(!direct.error().message.empty());
    return;
  }
  std::string text = omra::json::to_json(*direct);
  auto again = omra::json::from_json<T>(text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(omra::json::to_json(*again) == text);
  // A document a record reader takes is a well-formed JSON value, and the value path
  // reads the same record from it.
  FUZZ_CHECK(value.has_value());
  auto through_value = omra::json::from_value<T>(*value);
  FUZZ_CHECK(through_value.has_value());
  FUZZ_CHECK(omra::json::to_json(*through_value) == text);
}

using namespace omra::formats;
constexpr ReadFn readers[] = {
    read_and_check<L2Manifest>,
    read_and_check<L2Server>,
    read_and_check<L2Tls>,
    read_and_check<L2Bundle>,
    read_and_check<L2File>,
    read_and_check<Manifest>,
    read_and_check<Loader>,
    read_and_check<JavaSpec>,
    read_and_check<ServerSpec>,
    read_and_check<TlsTunnel>,
    read_and_check<ModEntry>,
    read_and_check<ExtraEntry>,
    read_and_check<Bundle>,
    read_and_check<UpdateManifest>,
    read_and_check<ReleaseEntry>,
    read_and_check<PlatformPayload>,
    read_and_check<UpdateInfo>,
    read_and_check<Settings>,
    read_and_check<Profile>,
    read_and_check<Session>,
    read_and_check<RegisterResponse>,
    read_and_check<FingerprintBannedError>,
    read_and_check<IssueTempPasswordResponse>,
    read_and_check<UploadSkinResponse>,
    read_and_check<ChallengeResponse>,
    read_and_check<LoginResponse>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr std::size_t count = sizeof readers / sizeof readers[0];
  readers[data[0] % count](std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}
