/*
 * Hands out the buffer given back last, its old bytes uncleared, and allocates only when none is
 * idle.
 */
#include "tunnel/buffer_pool.hpp"

#include <utility>

namespace omra::tunnel {

BufferPool::Buffer BufferPool::take() {
  if (idle_.empty()) return Buffer(new unsigned char[size_]);
  Buffer buffer = std::move(idle_.back());
  idle_.pop_back();
  return buffer;
}

void BufferPool::give(Buffer& buffer) {
  if (!buffer) return;
  if (idle_.size() < kept_) idle_.push_back(std::move(buffer));
  // Frees the memory when `kept_` are already idle; after the move it does nothing.
  buffer.reset();
}

}  // namespace omra::tunnel
