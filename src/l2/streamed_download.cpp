/*
 * Streams one HTTP answer into a file and hashes it as it arrives. The client drives two callbacks
 * that share the output file, the hasher, the byte count and a failure text: the head callback
 * turns away an error status before the file is opened, and the chunk callback hashes, writes and
 * counts. The digest is returned only once the stream has ended well and the file has been flushed
 * and closed.
 */
#include "l2/streamed_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "crypto/digest.hpp"
#include "platform/system_error_text.hpp"

namespace omra::l2 {

namespace {

class OutputFile {
 public:
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool open(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd_ >= 0;
  }
  bool is_open() const { return fd_ >= 0; }
  // Writes the whole chunk; a write that moves nothing counts as a failure.
  bool write_all(std::string_view data) {
    // One `write` may take only part of the data: when 4 of 10 bytes are taken, the view moves on
    // to the other 6. An interrupted call is repeated with the same bytes.
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A zero return sets no errno, so one is supplied for the caller's error text.
        if (n == 0) errno = EIO;
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // The bytes reach the disk before the file is renamed onto its target.
  bool flush_and_close() {
    int fd = fd_;
    // Cleared first, so that the destructor does not close the descriptor a second time.
    fd_ = -1;
    if (::fdatasync(fd) != 0) {
      // `close` may overwrite errno, and the caller reports the one from `fdatasync`.
      int err = errno;
      ::close(fd);
      errno = err;
      return false;
    }
    return ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace

std::expected<StreamedFile, std::string> stream_to_file(
    const net::Client& client, const std::string& url, const std::filesystem::path& file,
    const std::function<void(std::uint64_t)>& on_bytes) {
  OutputFile out;
  crypto::Hasher hasher(crypto::DigestAlgorithm::sha256);
  std::optional<std::string> failure;
  std::uint64_t bytes = 0;

  net::StreamHandler handler;
  handler.on_head = [&](const net::ResponseHead& head) {
    if (auto status = net::status_error(head.status, head.url)) {
      failure = status->text;
      return net::Flow::Stop;
    }
    if (!out.open(file)) {
      failure = platform::errno_text(errno);
      return net::Flow::Stop;
    }
    return net::Flow::Continue;
  };
  handler.on_chunk = [&](std::string_view chunk) {
    hasher.update(chunk);
    if (!out.write_all(chunk)) {
      failure = platform::errno_text(errno);
      return net::Flow::Stop;
    }
    bytes += chunk.size();
    if (on_bytes) on_bytes(bytes);
    return net::Flow::Continue;
  };

  net::Request request;
  request.url = url;
  auto ended = client.stream(request, handler);
  // A callback's own reason goes first, since it says why the transfer was stopped.
  if (failure) return std::unexpected(std::move(*failure));
  if (!ended) return std::unexpected(ended.error().text);
  if (!out.is_open()) return std::unexpected(std::string("no answer for url (" + url + ")"));
  if (!out.flush_and_close()) return std::unexpected(platform::errno_text(errno));
  return StreamedFile{hasher.finish_hex(), bytes};
}

}  // namespace omra::l2
