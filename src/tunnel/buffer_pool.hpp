// The copy buffers of one relay thread's connections. A connection holds a buffer only while
// it has bytes in it and gives it back before it waits, so an idle connection holds none; the
// thread keeps a few given back for the next connection that has bytes, so that a busy
// connection does not allocate on every turn, and frees the rest. A buffer's memory is touched
// only as far as bytes have been put in it.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace omra::tunnel {

class BufferPool {
 public:
  using Buffer = std::unique_ptr<unsigned char[]>;

  // Buffers of `size` bytes; at most `kept` are held when no connection has them.
  BufferPool(std::size_t size, std::size_t kept) : size_(size), kept_(kept) { idle_.reserve(kept); }
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  std::size_t size() const { return size_; }
  // A buffer of `size()` bytes.
  Buffer take();
  // Takes `buffer` back (nothing when it is empty); `buffer` is empty afterwards.
  void give(Buffer& buffer);
  // Buffers held for the next taker.
  std::size_t idle() const { return idle_.size(); }

 private:
  std::size_t size_;
  std::size_t kept_;
  std::vector<Buffer> idle_;
};

}  // namespace omra::tunnel
