#include "net/body_pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <system_error>

#include "platform/file_io.hpp"
#include "support/archive_fixture.hpp"
#include "support/text_bytes.hpp"
#include "support/thread_starts.hpp"
#ifndef _WIN32
#include "support/file_size_limit.hpp"
#endif

namespace omra::net {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t block = BodyPipeline::block_size;
constexpr std::size_t all = 100;

// In pieces that do not line up with the blocks, as a transfer hands them over. False once
// the pipeline takes no more.
bool feed(BodyPipeline& pipeline, std::string_view body) {
  constexpr std::size_t piece = 70001;
  for (std::size_t at = 0; at < body.size(); at += piece)
    if (!pipeline.append(body.substr(at, piece))) return false;
  return true;
}

TEST(BodyPipeline, WritesAndHashesEveryByteInOrder) {
  struct Case {
    const char* label;
    std::size_t size;
    bool hashed;
    std::size_t allowed;  // thread starts the system grants
    std::size_t starts;   // thread starts asked for
  };
  const Case cases[] = {
      {"empty", 0, true, all, 0},
      {"within one block", 1000, true, all, 0},
      {"exactly one block", block, true, all, 2},
      // The ring of blocks is used up exactly, and once more.
      {"exactly as many blocks as the ring holds", block * BodyPipeline::block_count, true, all, 2},
      {"twice the ring and a piece", 2 * block * BodyPipeline::block_count + 12345, true, all, 2},
      {"no hasher", 3 * block + 5, false, all, 1},
      // Refused starts are never asked again; the receiving thread does the rest.
      {"no thread starts", 3 * block + 5, true, 0, 1},
      {"the writing thread cannot start", 3 * block + 5, true, 1, 2},
      {"no hasher and no thread", 2 * block, false, 0, 1},
  };
  test::ScratchFolder dir{"omra-body-pipeline"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path path = dir / "body.part";
    const std::string body = test::noise_bytes(c.size);
    auto starts = std::make_shared<std::atomic<std::size_t>>(0);
    crypto::Hasher hasher(crypto::DigestAlgorithm::sha256);
    {
      auto file = platform::open_for_writing(path);
      ASSERT_TRUE(file);
      BodyPipeline pipeline(file->get(), c.hashed ? &hasher : nullptr,
                            test::refusing_after(c.allowed, starts));
      ASSERT_TRUE(feed(pipeline, body));
      auto finished = pipeline.finish();
      ASSERT_TRUE(finished) << finished.error().message();
    }
    EXPECT_EQ(starts->load(), c.starts);
    EXPECT_TRUE(test::read_file(path) == body);
    if (c.hashed) {
      EXPECT_EQ(hasher.finish_hex(), crypto::digest_hex(crypto::DigestAlgorithm::sha256, body));
    }
  }
}

#ifndef _WIN32
TEST(BodyPipeline, AFailedWriteEndsTheBodyForBothThreads) {
  struct Case {
    const char* label;
    bool hashed;
    std::size_t allowed;
  };
  const Case cases[] = {
      {"hashing and writing threads", true, all},
      {"writing thread alone", false, all},
      {"no thread", true, 0},
  };
  test::ScratchFolder dir{"omra-body-pipeline"};
  // Far more than the ring holds, so that taking on would have to wait for the disk.
  const std::string body = test::noise_bytes(4 * block * BodyPipeline::block_count);
  const std::size_t cap = block * 5 / 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path path = dir / "body.part";
    crypto::Hasher hasher(crypto::DigestAlgorithm::sha256);
    {
      auto file = platform::open_for_writing(path);
      ASSERT_TRUE(file);
      test::FileSizeLimit limit(cap);
      BodyPipeline pipeline(file->get(), c.hashed ? &hasher : nullptr,
                            test::refusing_after(c.allowed));
      EXPECT_FALSE(feed(pipeline, body));
      auto finished = pipeline.finish();
      ASSERT_FALSE(finished);
      EXPECT_EQ(finished.error(), std::errc::file_too_large);
      // Nothing of the pipeline may touch the hasher once `finish` has answered (the thread
      // sanitizer's run sees a hashing thread that goes on).
      if (c.hashed) hasher.finish_hex();
    }
    EXPECT_TRUE(test::read_file(path) == body.substr(0, cap));
  }
}
#endif

}  // namespace
}  // namespace omra::net
