// Runs of the `invoke` harness for the crash-consistency tests: to its end, ended with
// SIGKILL at a chosen moment, or under a file size limit that plays a full disk; the seeded
// spread of moments; and the tally each flow prints and checks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace omra::crash {

using Milliseconds = std::chrono::milliseconds;

struct HarnessCall {
  std::vector<std::string> args;
  // "NAME=value" for the harness's environment.
  std::vector<std::string> environment;
};

struct Finished {
  int exit_code = -1;
  std::string out;
  std::string err;
  Milliseconds took{0};
};

// Runs to its end (killed after two minutes), with no file of it growing past `limit`.
Finished run_to_end(const HarnessCall& call, std::optional<std::uint64_t> limit = std::nullopt);

struct Killed {
  // False when the run had ended before the kill.
  bool was_running = false;
  // The message of the last `sync-progress` event it sent, or of its last answer: where in
  // the flow the kill came.
  std::string last_step;
};

// Starts the run and ends it with SIGKILL `after` its start, or `after` it first wrote
// `mark` when that is given.
Killed run_killed_after(const HarnessCall& call, Milliseconds after, std::string_view mark = {});

// The seed of every spread in this run: OMRA_CRASH_SEED when set, a fresh one otherwise;
// printed once, so that a failing run can be repeated.
std::uint64_t crash_seed();

// How long the harness takes to start and end around a command that does next to nothing:
// the part of every run before its flow begins. Measured once.
Milliseconds harness_start_up();

// `count` moments spread at random over the flow's part of a run that took `run`, from the
// end of the harness's start-up to the run's end, from a generator of the seed and `flow`.
std::vector<Milliseconds> kill_moments(std::string_view flow, Milliseconds run, int count);

// The milliseconds from the harness's first log line to its first log line holding `text`
// (from the log's own clock); nothing when no line holds it. `last` takes the last such line.
std::optional<Milliseconds> log_offset(const std::string& err, std::string_view text,
                                       bool last = false);

// `count` moments spread at random over [from, to].
std::vector<Milliseconds> moments_between(std::string_view flow, Milliseconds from, Milliseconds to,
                                          int count);

// The files under `folder` (recursively, relative, "/" separated) that `expected` neither
// names nor holds a folder of: whatever a run left beside what it keeps, whether or not the
// launcher would know its name for one of its own temporaries. A folder in `expected` is
// taken whole.
std::vector<std::string> leftovers(const std::filesystem::path& folder,
                                   const std::set<std::string>& expected);

// The names, comma-separated, for a failure's text.
std::string listed(const std::vector<std::string>& names);

// Counts what one flow met and prints it as one line when it goes.
struct Tally {
  std::string flow;
  int kills = 0;
  // The kills that came while the harness still ran: a kill after its end tests nothing.
  int kills_while_running = 0;
  int kills_survived = 0;
  int full_disk = 0;
  int full_disk_survived = 0;
  // How many kills came at each step.
  std::map<std::string, int> steps;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  explicit Tally(std::string name) : flow(std::move(name)) {}
  void killed_at(const Killed& killed) {
    ++kills;
    if (killed.was_running) ++kills_while_running;
    ++steps[killed.was_running ? (killed.last_step.empty() ? "start-up" : killed.last_step)
                               : "after its end"];
  }
  // Fails the test when fewer than `least` kills came while the flow ran, or when a step
  // named in `marked` (by the start of its name) got no kill: a spread that no longer
  // reaches the flow's writing steps would pass however those steps broke.
  void expect_reached(int least, const std::vector<std::string>& marked) const;
  // One kill or full-disk run ended: counted as survived when it left no fault, else failed.
  void kill_ended(const std::string& fault) { ended(fault, kills_survived); }
  void full_disk_ended(const std::string& fault) { ended(fault, full_disk_survived); }
  ~Tally();
  Tally(const Tally&) = delete;
  Tally& operator=(const Tally&) = delete;

 private:
  static void ended(const std::string& fault, int& survived) {
    if (fault.empty())
      ++survived;
    else
      ADD_FAILURE() << fault;
  }
};

}  // namespace omra::crash
