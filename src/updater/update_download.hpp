// The launcher download: the whole executable into memory, capped in size, with
// `update-progress` events while it arrives.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "updater/update_error.hpp"
#include "updater/update_limits.hpp"

namespace omra::updater {

inline constexpr std::string_view update_progress_event = "update-progress";

struct UpdateProgress {
  std::uint64_t downloaded = 0;
  // The announced length; 0 when the server announced none.
  std::uint64_t total = 0;

  bool operator==(const UpdateProgress&) const = default;
};

std::string serialize_update_progress(const UpdateProgress& p);

using ProgressSink = std::function<void(const UpdateProgress&)>;

// Decides which amounts are reported: 0 at the start, then whenever at least one step has
// arrived since the last report, then once at the end with `total` at least `downloaded`.
class ProgressReporter {
 public:
  ProgressReporter(std::uint64_t step, ProgressSink sink) : step_(step), sink_(std::move(sink)) {}

  void start(std::uint64_t announced);
  void received(std::uint64_t downloaded);
  void finish(std::uint64_t downloaded);

 private:
  std::uint64_t step_;
  ProgressSink sink_;
  std::uint64_t announced_ = 0;
  std::uint64_t last_reported_ = 0;
};

// GETs `url` with a client of its own (no user agent, `download_timeout` for the whole
// request) and returns the body. Errors:
//   "http: {client error}"                               request, time-out, 4xx/5xx, body
//   "server: update too large: {n} bytes (cap {c} MiB)"  the announced length is over the cap
//   "server: update exceeded {c} MiB cap mid-stream"     more than the cap arrived
std::expected<std::string, UpdateError> download_update(std::string_view url,
                                                        const std::string& ca_file,
                                                        const UpdateLimits& limits,
                                                        const ProgressSink& progress);

}  // namespace omra::updater

namespace omra::json {
template <>
struct Record<updater::UpdateProgress> {
  static constexpr std::string_view name = "UpdateProgress";
  static constexpr auto fields() {
    using T = updater::UpdateProgress;
    return std::make_tuple(required("downloaded", &T::downloaded), required("total", &T::total));
  }
};
}  // namespace omra::json
