/*
 * Runs the harness until it ends or reaches a time limit and folds the outcome into a HarnessRun,
 * where an exit code of -1 covers every run without a usable one. event_payloads then picks the
 * payloads of one event out of the collected err text.
 */
#include "support/harness_run.hpp"

#include "json/value.hpp"
#include "platform/child_process.hpp"
#include "support/spawned_program.hpp"

namespace omra::test {

HarnessRun run_harness(const std::string& harness, const std::vector<std::string>& args,
                       std::chrono::milliseconds limit) {
  platform::ProcessSpec spec;
  spec.program = harness;
  spec.args = args;
  HarnessRun run;
  auto captured = platform::run_captured(spec, limit);
  if (!captured) {
    // The start error takes the place of the program's own error output, so a test that prints err
    // shows the cause.
    run.err = captured.error();
    return run;
  }
  run.exit_code = captured->exit_code.value_or(-1);
  run.out = std::move(captured->standard_output);
  run.err = std::move(captured->standard_error);
  return run;
}

#ifndef _WIN32
HarnessRun run_harness(const std::string& harness, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment,
                       std::chrono::milliseconds limit) {
  SpawnOptions options;
  options.set_environment = environment;
  options.capture = true;
  SpawnedProgram program(harness, args, options);
  HarnessRun run;
  if (!program.started()) return run;
  const auto code = program.wait_for(limit);
  if (!code) program.kill();
  // Codes from 128 up count as no normal exit: 3 stays 3, 137 becomes -1.
  run.exit_code = code && *code < 128 ? *code : -1;
  run.out = program.captured_stdout();
  run.err = program.captured_stderr();
  return run;
}
#endif

std::vector<std::string> event_payloads(const std::string& err, std::string_view name,
                                        std::string_view field) {
  const std::string prefix = "event " + std::string(name) + " * ";
  std::vector<std::string> payloads;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    std::string_view line(err.data() + start, end - start);
    if (line.starts_with(prefix)) {
      auto v = json::parse_value(line.substr(prefix.size()));
      // Lines with broken JSON, a missing field or a value that is not a string are skipped, so
      // the result can be shorter than the number of events.
      const json::Value* text = !v ? nullptr : field.empty() ? &*v : v->find(field);
      if (text && text->is_string()) payloads.push_back(text->as_string());
    }
    start = end + 1;
  }
  return payloads;
}

}  // namespace omra::test
