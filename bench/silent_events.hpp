// An event sink that drops every event: the benchmarks measure the work, not the page.
#pragma once

#include <string>

#include "shell/app_handle.hpp"

namespace omra::bench {

class SilentEvents : public shell::EventSink {
 public:
  void emit_all(const std::string&, const std::string&) override {}
  void emit_to(const std::string&, const std::string&, const std::string&) override {}
};

}  // namespace omra::bench
