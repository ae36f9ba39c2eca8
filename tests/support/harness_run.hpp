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

#ifndef _WIN32
// The same with these "NAME=value" variables in place of this process's own ones: the runs
// that hand the harness its home and data folders through the environment, which only Linux
// reads.
HarnessRun run_harness(const std::string& harness, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment,
                       std::chrono::milliseconds limit = std::chrono::minutes(2));
#endif

// The payloads of the events of this name in a run's standard error, in order: the harness
// writes each event as one line "event {name} * {JSON}". The string payloads, or, given a
// `field`, that string field of each object payload.
std::vector<std::string> event_payloads(const std::string& err, std::string_view name,
                                        std::string_view field = {});

}  // namespace omra::test
