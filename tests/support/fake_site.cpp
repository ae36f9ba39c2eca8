/*
 * Answers each loopback request from the scripted interceptor first, then from the in-memory
 * account API, and with a JSON 404 when neither takes it.
 */
#include "support/fake_site.hpp"

namespace omra::test {

namespace {

site::AccountApi::Options in_memory(std::string key_hex) {
  site::AccountApi::Options options;
  options.key_hex = std::move(key_hex);
  return options;
}

}  // namespace

FakeSite::FakeSite(std::string key_hex) : api_(in_memory(std::move(key_hex))) {
  server_.set_handler([this](const RecordedRequest& r) { return handle(r); });
}

void FakeSite::set_interceptor(
    std::function<std::optional<FakeResponse>(const RecordedRequest&)> f) {
  std::lock_guard lock(mutex_);
  interceptor_ = std::move(f);
}

FakeResponse FakeSite::handle(const RecordedRequest& request) {
  {
    // Held while the interceptor runs, so its calls never overlap; it must not call
    // set_interceptor, which takes the same mutex.
    std::lock_guard lock(mutex_);
    if (interceptor_) {
      if (auto answer = interceptor_(request)) return *answer;
    }
  }
  if (auto answer = api_.handle(request)) return *answer;
  return site::json_answer(404, R"({"error":"not found"})");
}

}  // namespace omra::test
