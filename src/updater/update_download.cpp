/*
 * Streams the executable into one string and holds it to the size cap twice: once on the announced
 * length, then on the running count, since a length may be absent or wrong. The stream handlers
 * cannot return an error themselves, so they store it in `refused` and stop the stream, and
 * `download_update` reads it afterwards. `ProgressReporter` thins out the events and expects
 * `start`, `received` and `finish` in that order.
 */
#include "updater/update_download.hpp"

#include <algorithm>
#include <optional>

#include "net/http_client.hpp"

namespace omra::updater {

namespace {

constexpr std::uint64_t min_reserve = mib;

// Whole MiB, rounded down by the integer division.
std::string cap_mib(const UpdateLimits& limits) { return std::to_string(limits.size_cap / mib); }

}  // namespace

std::string serialize_update_progress(const UpdateProgress& p) { return json::to_json(p); }

void ProgressReporter::start(std::uint64_t announced) {
  announced_ = announced;
  last_reported_ = 0;
  sink_({0, announced_});
}

void ProgressReporter::received(std::uint64_t downloaded) {
  // Measured from the last report, not from multiples of the step: with a step of 100, amounts 60,
  // 130, 220 and 240 report only 130 and 240. The amounts must not fall, or the unsigned
  // difference wraps around.
  if (downloaded - last_reported_ < step_) return;
  last_reported_ = downloaded;
  sink_({downloaded, announced_});
}

void ProgressReporter::finish(std::uint64_t downloaded) {
  // With no announced length and 5000 bytes received, this reports {5000, 5000}, not a total of 0.
  sink_({downloaded, std::max(announced_, downloaded)});
}

std::expected<std::string, UpdateError> download_update(std::string_view url,
                                                        const std::string& ca_file,
                                                        const UpdateLimits& limits,
                                                        const ProgressSink& progress) {
  net::ClientOptions options;
  options.total_timeout = limits.download_timeout;
  options.ca_file = ca_file;
  const net::Client client(std::move(options));

  std::string payload;
  std::uint64_t downloaded = 0;
  std::optional<UpdateError> refused;
  ProgressReporter reporter(limits.progress_step, progress);

  net::StreamHandler handler;
  handler.on_head = [&](const net::ResponseHead& head) {
    if (auto bad = net::status_error(head.status, head.url)) {
      refused = UpdateError::transport(*bad);
      return net::Flow::stop;
    }
    const std::uint64_t announced = head.content_length().value_or(0);
    if (announced > limits.size_cap) {
      refused = UpdateError::server("update too large: " + std::to_string(announced) +
                                    " bytes (cap " + cap_mib(limits) + " MiB)");
      return net::Flow::stop;
    }
    // The cap check comes first, so a huge announced length cannot drive this allocation.
    payload.reserve(std::max(announced, min_reserve));
    reporter.start(announced);
    return net::Flow::proceed;
  };
  handler.on_chunk = [&](std::string_view chunk) {
    downloaded += chunk.size();
    // Counted before the append, so `payload` never grows past the cap; a body of exactly the cap
    // passes.
    if (downloaded > limits.size_cap) {
      refused = UpdateError::server("update exceeded " + cap_mib(limits) + " MiB cap mid-stream");
      return net::Flow::stop;
    }
    payload.append(chunk);
    reporter.received(downloaded);
    return net::Flow::proceed;
  };

  net::Request request;
  request.url = std::string(url);
  auto end = client.stream(request, handler);
  if (!end) return std::unexpected(UpdateError::transport(end.error()));
  // Without this test, a stream stopped by a handler could return its partial payload as the whole
  // body.
  if (refused) return std::unexpected(std::move(*refused));
  reporter.finish(downloaded);
  return payload;
}

}  // namespace omra::updater
