// The `invoke` harness run as its own program, the way the window's host process would call
// the dispatcher: its answer on standard output, its events on standard error.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace omra::test {

struct HarnessRun {
  int exit_code = -1;  // -1: it could not be started, or it was ended at the time limit
  std::string out;
  std::string err;
};

// Runs `harness` (the test's OMRA_INVOKE_TOOL) with these arguments and collects both outputs;
// a run that outlasts `limit` is ended.
HarnessRun run_harness(const std::string& harness, const std::vector<std::string>& args,
                       std::chrono::milliseconds limit = std::chrono::minutes(2));

// The payloads of the events of this name in a run's standard error, in order: the harness
// writes each event as one line "event {name} * {JSON string}".
std::vector<std::string> event_payloads(const std::string& err, std::string_view name);

}  // namespace omra::test
