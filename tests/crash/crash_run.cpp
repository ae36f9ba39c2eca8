/*
 * Runs the harness program to its end or kills it at a chosen moment, and works out from its
 * standard error how far it got. Kill moments are drawn between the harness's start-up time and
 * the length of a measured run, from a seed that is printed so the draw can be repeated. The seed
 * and the start-up time are worked out on first use and then kept for the whole process. The
 * remaining helpers time log lines, list unexpected files, and check and print the counts of a
 * Tally.
 */
#include "crash_run.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "json/value.hpp"
#include "support/spawned_program.hpp"

namespace omra::crash {

namespace fs = std::filesystem;

namespace {

// Output is captured because both ways of running read it once the program has ended.
test::SpawnOptions options_for(const HarnessCall& call, std::optional<std::uint64_t> limit) {
  test::SpawnOptions options;
  options.set_environment = call.environment;
  options.capture = true;
  options.file_size_limit = limit;
  return options;
}

// The message of the last progress event, or the last answer's command, in the harness's
// standard error.
std::string last_step(const std::string& err) {
  // Each later match overwrites this, so the last step wins; it stays empty when no line matches.
  std::string step;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    const std::string_view line(err.data() + start, end - start);
    start = end + 1;
    if (line.starts_with("event sync-progress * ") ||
        line.starts_with("event update-progress * ")) {
      // The JSON starts right after " * ", three characters on from where that is found.
      auto value = json::parse_value(line.substr(line.find(" * ") + 3));
      // A kill can cut a line short, and then the step before it stands.
      if (!value) continue;
      if (const json::Value* m = value->find("message"); m && m->is_string())
        step = m->as_string();
      else if (value->find("downloaded"))
        step = "update download";
    } else if (line.find("downloaded and verified update payload") != std::string_view::npos) {
      step = "update written, swap starting";
    } else if (line.starts_with("answer ")) {
      // "answer " is 7 characters: in "answer logout ok null" the next space is at 13, so 6
      // characters are taken and the step is "after logout".
      step = "after " + std::string(line.substr(7, line.find(' ', 7) - 7));
    }
  }
  return step;
}

}  // namespace

Finished run_to_end(const HarnessCall& call, std::optional<std::uint64_t> limit) {
  const auto start = std::chrono::steady_clock::now();
  test::SpawnedProgram harness(OMRA_INVOKE_TOOL, call.args, options_for(call, limit));
  Finished run;
  auto code = harness.wait_for(std::chrono::minutes(2));
  // A run still going after two minutes is killed, so a hang becomes an exit code the caller can
  // check instead of blocking the test.
  run.exit_code = code ? *code : harness.kill();
  run.out = harness.captured_stdout();
  run.err = harness.captured_stderr();
  run.took = std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - start);
  return run;
}

Killed run_killed_after(const HarnessCall& call, Milliseconds after, std::string_view mark) {
  test::SpawnedProgram harness(OMRA_INVOKE_TOOL, call.args, options_for(call, std::nullopt));
  Killed killed;
  // The result is not looked at: if the mark does not come within a minute, the kill still
  // follows.
  if (!mark.empty()) harness.wait_for_output(mark, std::chrono::minutes(1));
  // Has to be asked before the kill. An empty result means the program outlived the wait, so the
  // kill really interrupted it.
  killed.was_running = !harness.wait_for(after).has_value();
  harness.kill();
  killed.last_step = last_step(harness.captured_stderr());
  return killed;
}

std::uint64_t crash_seed() {
  static const std::uint64_t seed = [] {
    std::uint64_t s = 0;
    // Text that is not a number reads as 0, which is then the seed.
    if (const char* given = std::getenv("OMRA_CRASH_SEED"))
      s = std::strtoull(given, nullptr, 10);
    else
      s = std::random_device{}();
    std::printf("[crash] seed %llu (OMRA_CRASH_SEED=%llu repeats this run)\n",
                static_cast<unsigned long long>(s), static_cast<unsigned long long>(s));
    // Flushed at once, so the seed is on the screen even if the process dies later.
    std::fflush(stdout);
    return s;
  }();
  return seed;
}

Milliseconds harness_start_up() {
  static const Milliseconds took = [] {
    const fs::path data =
        fs::temp_directory_path() / ("omra-crash-start-" + std::to_string(::getpid()));
    Milliseconds least = Milliseconds::max();
    // The least of three: the start-up when the machine is not busy with something else.
    for (int i = 0; i < 3; ++i)
      least = std::min(least, run_to_end({{"--data-dir", data.string(), "get_channel"}, {}}).took);
    // With an error code a failed clean-up does not throw out of the static's initializer.
    std::error_code ec;
    fs::remove_all(data, ec);
    std::printf("[crash] the harness starts and ends in %lld ms\n",
                static_cast<long long>(least.count()));
    return least;
  }();
  return took;
}

// A kill during start-up would interrupt no work, so the range begins after it. Half the run caps
// that start: with 40 ms of start-up, a run of 1000 ms gives 40 to 1000, and one of 60 ms gives 30
// to 60.
std::vector<Milliseconds> kill_moments(std::string_view flow, Milliseconds run, int count) {
  return moments_between(flow, std::min(harness_start_up(), run / 2), run, count);
}

namespace {

// "[2026-12-17 02:04:58.191] ...": the time of day of a log line in milliseconds.
std::optional<std::int64_t> log_time(std::string_view line) {
  // The closing bracket stands at index 24, so a shorter line cannot carry a time.
  if (line.size() < 25 || line[0] != '[' || line[24] != ']') return std::nullopt;
  auto field = [&](std::size_t at, std::size_t n) {
    // atoll needs a terminated string, which a view into the line is not.
    return std::atoll(std::string(line.substr(at, n)).c_str());
  };
  // For 02:04:58.191 this is (2 * 60 + 4) * 60 + 58 = 7498 seconds, so 7498191 ms.
  return ((field(12, 2) * 60 + field(15, 2)) * 60 + field(18, 2)) * 1000 + field(21, 3);
}

}  // namespace

// The time from the first timed line to the first line holding the text, or to the last such line
// when asked. Lines without a time are passed over, and without a match there is no offset.
std::optional<Milliseconds> log_offset(const std::string& err, std::string_view text, bool last) {
  std::optional<std::int64_t> first, found;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    const std::string_view line(err.data() + start, end - start);
    start = end + 1;
    const auto at = log_time(line);
    if (!at) continue;
    if (!first) first = at;
    if (line.find(text) != std::string_view::npos && (last || !found)) found = at;
  }
  if (!first || !found) return std::nullopt;
  return Milliseconds(*found - *first);
}

std::vector<Milliseconds> moments_between(std::string_view flow, Milliseconds from, Milliseconds to,
                                          int count) {
  // The flow's name is mixed in, so each flow draws its own moments whatever order the tests run
  // in.
  std::seed_seq seq{crash_seed(), static_cast<std::uint64_t>(std::hash<std::string_view>{}(flow))};
  std::mt19937_64 random(seq);
  // The upper end must not lie below the lower one: from 50 to 50 becomes 50 to 51. Both ends can
  // be drawn.
  std::uniform_int_distribution<std::int64_t> pick(from.count(),
                                                   std::max(to.count(), from.count() + 1));
  std::vector<Milliseconds> moments;
  for (int i = 0; i < count; ++i) moments.emplace_back(pick(random));
  return moments;
}

std::vector<std::string> leftovers(const fs::path& folder, const std::set<std::string>& expected) {
  std::vector<std::string> found;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list, and an error on the way ends the walk with
  // what was found so far.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = fs::relative(it->path(), folder).generic_string();
    std::error_code entry_ec;  // an entry that vanished meanwhile ends nothing
    // A link to a folder counts as an entry of its own, not as a folder.
    const bool is_folder = it->is_directory(entry_ec) && !it->is_symlink(entry_ec);
    if (expected.contains(name)) {
      // An expected folder is accepted with everything in it.
      if (is_folder) it.disable_recursion_pending();
      continue;
    }
    // Any other folder is walked, not listed, so the names are those of the files and links inside
    // it.
    if (!is_folder) found.push_back(name);
  }
  return found;
}

std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

void Tally::expect_reached(int least, const std::vector<std::string>& marked) const {
  // A kill after the run had ended interrupts nothing, so enough of them must have come in time.
  EXPECT_GE(kills_while_running, least) << flow << ": " << kills - kills_while_running << " of "
                                        << kills << " kills came after the run had ended";
  for (const auto& mark : marked) {
    int reached = 0;
    // Matched by prefix, so one mark can gather the counts of several steps.
    for (const auto& [step, n] : steps)
      if (step.starts_with(mark)) reached += n;
    EXPECT_GT(reached, 0) << flow << ": no kill came at " << mark;
  }
}

// Printing from the destructor gives the summary even when a failed assertion leaves the test
// early.
Tally::~Tally() {
  const auto took =
      std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf(
      "[crash] %s: %d kills (%d while it ran), %d survived; %d full-disk runs, %d survived; "
      "%.1f s\n",
      flow.c_str(), kills, kills_while_running, kills_survived, full_disk, full_disk_survived,
      static_cast<double>(took.count()) / 1000.0);
  for (const auto& [step, n] : steps) std::printf("[crash]   %3d killed at: %s\n", n, step.c_str());
  std::fflush(stdout);
}

}  // namespace omra::crash
