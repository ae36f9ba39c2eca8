// Hashing the files of a full check ahead of the walk that uses the results.
//
// The check itself stays one ordered walk (its progress and its downloads happen strictly in
// list order); only the reading and hashing run ahead of it, on several threads of the
// blocking pool. The walk asks for the outcome of entry i and waits only until that one is
// known; when the pool has no thread for the helpers, the walk hashes the entry itself.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/abort_flag.hpp"
#include "runtime/task_pool.hpp"

namespace omra::l2 {

struct HashOutcome {
  enum class Kind {
    missing,  // the file's metadata cannot be read
    digest,   // `text` is the lowercase hexadecimal SHA-256
    error,    // the file exists but cannot be read; `text` is the system's text
  };
  Kind kind = Kind::missing;
  std::string text;
};

// The outcome for one file, computed on the calling thread.
HashOutcome hash_outcome(const std::filesystem::path& path);

class HashAhead {
 public:
  // Starts hashing `paths` in list order on up to `helpers` jobs of `blocking` (0: one per
  // processor). Once `cancel` is aborted, hashing stops between two pieces of a file and the
  // outcomes not yet known are errors with the text "cancelled".
  HashAhead(runtime::TaskPool& blocking, std::vector<std::filesystem::path> paths,
            unsigned helpers = 0, const runtime::AbortFlag* cancel = nullptr);
  // Stops the helpers between two pieces of a file and waits for them.
  ~HashAhead();
  HashAhead(const HashAhead&) = delete;
  HashAhead& operator=(const HashAhead&) = delete;

  // The outcome for entry `index`, once known.
  HashOutcome get(std::size_t index);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace omra::l2
