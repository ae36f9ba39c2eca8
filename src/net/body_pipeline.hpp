// The body of a download on its way to disk. The receiving thread only copies each piece into
// the current block; full blocks are hashed on one thread and written on another, each in
// order, so that neither the digest nor the disk holds up the receiving. A body that fits in
// one block starts no thread: it is hashed and written when it ends. When a thread cannot
// start, the receiving thread hashes and writes every block itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include "crypto/digest.hpp"
#include "runtime/thread_group.hpp"

namespace omra::net {

class BodyPipeline {
 public:
  // Each write to the file is one whole block, apart from the body's last.
  static constexpr std::size_t block_size = std::size_t{1} << 20;
  static constexpr std::size_t block_count = 8;

  // Writes to `fd` from its current position; `hasher` may be null (nothing is hashed). Both
  // must outlive the pipeline. `starter` starts its threads (tests refuse some).
  BodyPipeline(int fd, crypto::Hasher* hasher, runtime::ThreadGroup::Starter starter = {});
  // Stops at once (what is not written yet stays unwritten) and joins its threads.
  ~BodyPipeline();
  BodyPipeline(const BodyPipeline&) = delete;
  BodyPipeline& operator=(const BodyPipeline&) = delete;

  // Takes a copy of the bytes; may wait while every block is still on its way. False once a
  // write has failed: nothing more is taken then.
  bool append(std::string_view bytes);

  // Hands on what is left and waits until every byte is hashed and written; the error of the
  // failed write otherwise. Call once, after the last `append`.
  std::expected<void, std::error_code> finish();

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t used = 0;
  };

  Block& current() { return blocks_[filled_ % blocks_.size()]; }
  bool hand_on();
  bool start_threads();
  void stop_threads();
  void process_here(Block& block);
  void hash_loop();
  void write_loop();
  std::uint64_t done_by_both() const;

  int fd_;
  crypto::Hasher* hasher_;
  std::vector<Block> blocks_;
  bool threaded_ = false;
  bool single_threaded_ = false;  // a thread could not start: everything runs in `append`

  std::mutex mutex_;
  std::condition_variable changed_;
  // Counts of blocks: handed on, hashed, written. Block n lives in blocks_[n % size].
  std::uint64_t filled_ = 0;
  std::uint64_t hashed_ = 0;
  std::uint64_t written_ = 0;
  bool closing_ = false;
  bool stopping_ = false;
  // Set under the mutex; also read without it by `append`.
  std::atomic<bool> failed_{false};
  std::error_code write_error_;

  // Last: joined before anything its threads use goes.
  runtime::ThreadGroup threads_;
};

}  // namespace omra::net
