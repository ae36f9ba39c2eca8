#include "net/body_pipeline.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/file_io.hpp"

namespace omra::net {

namespace {

std::unique_ptr<char[]> new_block() {
  return std::make_unique_for_overwrite<char[]>(BodyPipeline::block_size);
}

}  // namespace

BodyPipeline::BodyPipeline(int fd, crypto::Hasher* hasher, runtime::ThreadGroup::Starter starter)
    : fd_(fd), hasher_(hasher), threads_(std::move(starter)) {
  blocks_.push_back(Block{new_block(), 0});
}

BodyPipeline::~BodyPipeline() { stop_threads(); }

void BodyPipeline::stop_threads() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  threads_.join();
}

bool BodyPipeline::append(std::string_view bytes) {
  while (!bytes.empty()) {
    if (failed_) return false;
    Block& block = current();
    const std::size_t n = std::min(bytes.size(), block_size - block.used);
    std::memcpy(block.data.get() + block.used, bytes.data(), n);
    block.used += n;
    bytes.remove_prefix(n);
    if (block.used == block_size && !hand_on()) return false;
  }
  return !failed_;
}

// Hashes and writes a block on the calling thread.
void BodyPipeline::process_here(Block& block) {
  const std::string_view bytes(block.data.get(), block.used);
  if (hasher_) hasher_->update(bytes);
  if (auto written = platform::write_all(fd_, bytes); !written) {
    write_error_ = written.error();
    failed_ = true;
  }
  block.used = 0;
}

std::uint64_t BodyPipeline::done_by_both() const {
  return std::min(hasher_ ? hashed_ : filled_, written_);
}

// Passes the full current block on and makes the next one current, once it is free.
bool BodyPipeline::hand_on() {
  if (!threaded_ && !single_threaded_ && !start_threads()) single_threaded_ = true;
  if (single_threaded_) {
    process_here(current());
    return !failed_;
  }
  std::unique_lock lock(mutex_);
  ++filled_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return failed_ || done_by_both() + blocks_.size() > filled_; });
  if (failed_) return false;
  current().used = 0;
  return true;
}

bool BodyPipeline::start_threads() {
  while (blocks_.size() < block_count) blocks_.push_back(Block{new_block(), 0});
  const bool hashing = !hasher_ || threads_.start([this] { hash_loop(); });
  if (hashing && threads_.start([this] { write_loop(); })) {
    threaded_ = true;
    return true;
  }
  // No block has been handed on yet: the one thread that may have started has nothing to do
  // and ends, and the pipeline goes on with its first block alone. No thread is started again.
  stop_threads();
  blocks_.resize(1);
  return false;
}

void BodyPipeline::hash_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A failed write ends the body: what is left is never hashed.
    changed_.wait(lock, [this] { return stopping_ || failed_ || closing_ || hashed_ < filled_; });
    if (stopping_ || failed_ || hashed_ == filled_) return;
    const Block& block = blocks_[hashed_ % blocks_.size()];
    lock.unlock();
    hasher_->update(std::string_view(block.data.get(), block.used));
    lock.lock();
    ++hashed_;
    changed_.notify_all();
  }
}

void BodyPipeline::write_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || closing_ || written_ < filled_; });
    if (stopping_ || written_ == filled_) return;
    const Block& block = blocks_[written_ % blocks_.size()];
    lock.unlock();
    auto written = platform::write_all(fd_, std::string_view(block.data.get(), block.used));
    lock.lock();
    if (!written) {
      write_error_ = written.error();
      failed_ = true;
      changed_.notify_all();
      return;
    }
    ++written_;
    changed_.notify_all();
  }
}

std::expected<void, std::error_code> BodyPipeline::finish() {
  if (!threaded_) {
    if (!failed_ && current().used > 0) process_here(current());
  } else {
    std::unique_lock lock(mutex_);
    if (!failed_ && current().used > 0) ++filled_;
    closing_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return failed_ || done_by_both() == filled_; });
    lock.unlock();
    stop_threads();
  }
  if (failed_) return std::unexpected(write_error_);
  return {};
}

}  // namespace omra::net
