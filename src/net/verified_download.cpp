#include "net/verified_download.hpp"

#include <system_error>

#include "net/body_pipeline.hpp"
#include "platform/file_io.hpp"
#include "platform/system_error_text.hpp"

namespace omra::net {

namespace fs = std::filesystem;

namespace {

// The file being downloaded into; after a failed step, error_text() says why.
class OutputFile {
 public:
  bool open(const fs::path& path) {
    auto opened = platform::open_for_writing(path);
    if (!opened) return failed(opened.error());
    fd_ = std::move(*opened);
    return true;
  }
  bool is_open() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }
  // The bytes reach the disk before the file is renamed onto its target.
  bool flush_and_close(bool to_disk) {
    if (to_disk) {
      if (auto synced = platform::sync_data(fd_.get()); !synced) {
        fd_.reset();
        return failed(synced.error());
      }
    }
    auto closed = fd_.close();
    return closed ? true : failed(closed.error());
  }
  // Lets the file go unwritten, as before it is removed: Windows removes no open file.
  void close() { fd_.reset(); }
  bool failed(std::error_code ec) {
    error_ = ec;
    return false;
  }
  std::string error_text() const { return platform::system_error_text(error_); }

 private:
  platform::UniqueFd fd_;
  std::error_code error_;
};

DownloadFailure failure(DownloadFailure::Kind kind, std::string text) {
  DownloadFailure f;
  f.kind = kind;
  f.text = std::move(text);
  return f;
}

void remove_quietly(const fs::path& p) {
  std::error_code ignored;
  fs::remove(p, ignored);
}

// The new file takes the permission bits of the one it replaces, so a program stays runnable
// and a private file stays private.
void carry_mode_over(const fs::path& partial, const fs::path& target) {
  std::error_code ec;
  const fs::file_status st = fs::status(target, ec);
  if (!ec && fs::is_regular_file(st)) fs::permissions(partial, st.permissions(), ec);
}

struct Streamed {
  std::string digest_hex;
  std::uint64_t bytes = 0;
};

// libcurl receives this much at a time: a loopback or LAN host sends far more per wake-up
// than its default 16 KiB.
constexpr std::size_t receive_buffer = std::size_t{1} << 20;

struct BodyTarget {
  const fs::path& target;
  const fs::path& partial;
  std::optional<crypto::DigestAlgorithm> algorithm;
  std::optional<std::uint64_t> max_bytes;
  bool to_disk = true;
  const std::function<void(std::uint64_t)>& on_bytes;
};

// One transfer into the partial file: the file is opened at the head of an answer that is no
// refusal, and every body piece is checked against the size cap before it is taken.
class BodyReceiver {
 public:
  explicit BodyReceiver(const BodyTarget& to) : to_(to) {
    if (to.algorithm) hasher_.emplace(*to.algorithm);
  }

  StreamHandler handler() {
    StreamHandler handler;
    handler.receive_buffer = receive_buffer;
    handler.on_head = [this](const ResponseHead& head) { return on_head(head); };
    handler.on_chunk = [this](std::string_view chunk) { return on_chunk(chunk); };
    return handler;
  }

  // What the transfer came to, the transfer's own end given.
  std::expected<Streamed, DownloadFailure> result(const std::string& url,
                                                  std::expected<StreamEnd, HttpError> ended) {
    if (failed_) {
      if (failed_->kind == DownloadFailure::Kind::too_large) {
        pipeline_.reset();
        out_.close();
        remove_quietly(to_.partial);
      }
      return std::unexpected(std::move(*failed_));
    }
    if (!ended) {
      auto f = failure(DownloadFailure::Kind::transfer, ended.error().text);
      f.http_kind = ended.error().kind;
      return std::unexpected(std::move(f));
    }
    if (!out_.is_open())
      return std::unexpected(
          failure(DownloadFailure::Kind::transfer, "no answer for url (" + url + ")"));
    if (auto done = pipeline_->finish(); !done) return write_failure(done.error());
    pipeline_.reset();
    carry_mode_over(to_.partial, to_.target);
    if (!out_.flush_and_close(to_.to_disk))
      return std::unexpected(failure(DownloadFailure::Kind::write, out_.error_text()));
    return Streamed{hasher_ ? hasher_->finish_hex() : std::string(), bytes_};
  }

 private:
  Flow on_head(const ResponseHead& head) {
    if (auto status = status_error(head.status, head.url)) {
      failed_ = failure(DownloadFailure::Kind::transfer, status->text);
      failed_->http_kind = ErrorKind::status;
      failed_->status = status->status;
      return Flow::stop;
    }
    if (!out_.open(to_.partial)) {
      failed_ = failure(DownloadFailure::Kind::write, out_.error_text());
      return Flow::stop;
    }
    pipeline_.emplace(out_.fd(), hasher_ ? &*hasher_ : nullptr);
    return Flow::proceed;
  }

  Flow on_chunk(std::string_view chunk) {
    if (to_.max_bytes && bytes_ + chunk.size() > *to_.max_bytes) {
      failed_ = failure(DownloadFailure::Kind::too_large, {});
      return Flow::stop;
    }
    if (!pipeline_->append(chunk)) {
      failed_ = write_failure(pipeline_->finish().error()).error();
      return Flow::stop;
    }
    bytes_ += chunk.size();
    if (to_.on_bytes) to_.on_bytes(bytes_);
    return Flow::proceed;
  }

  std::unexpected<DownloadFailure> write_failure(std::error_code ec) {
    out_.failed(ec);
    return std::unexpected(failure(DownloadFailure::Kind::write, out_.error_text()));
  }

  const BodyTarget& to_;
  OutputFile out_;
  std::optional<crypto::Hasher> hasher_;
  // Declared after the file: it stops writing before the file closes.
  std::optional<BodyPipeline> pipeline_;
  std::optional<DownloadFailure> failed_;
  std::uint64_t bytes_ = 0;
};

std::expected<Streamed, DownloadFailure> stream_into(const Client& client, const std::string& url,
                                                     const BodyTarget& to,
                                                     const AbortToken* abort) {
  BodyReceiver receiver(to);
  Request request;
  request.url = url;
  auto ended = client.stream(request, receiver.handler(), abort);
  return receiver.result(url, std::move(ended));
}

std::expected<void, DownloadFailure> commit(const fs::path& partial, const fs::path& target) {
  if (auto moved = platform::replace_file(partial, target); !moved)
    return std::unexpected(
        failure(DownloadFailure::Kind::commit, platform::system_error_text(moved.error())));
  return {};
}

}  // namespace

std::expected<DownloadedFile, DownloadFailure> download_verified(const Client& client,
                                                                 const VerifiedDownload& request) {
  fs::path partial = partial_path(request.target);
  auto got = stream_into(client, request.url,
                         BodyTarget{request.target, partial, request.algorithm, request.max_bytes,
                                    request.flush_to_disk, request.on_bytes},
                         request.abort);
  if (!got) return std::unexpected(std::move(got.error()));
  if (!digests_equal(got->digest_hex, request.expected_hex)) {
    remove_quietly(partial);
    DownloadFailure f;
    f.kind = DownloadFailure::Kind::mismatch;
    f.actual_hex = got->digest_hex;
    return std::unexpected(std::move(f));
  }
  if (auto ok = commit(partial, request.target); !ok) return std::unexpected(std::move(ok.error()));
  return DownloadedFile{std::move(got->digest_hex), got->bytes};
}

std::expected<std::uint64_t, DownloadFailure> download_unverified(
    const Client& client, const std::string& url, const fs::path& target,
    std::optional<std::uint64_t> max_bytes, const AbortToken* abort) {
  fs::path partial = partial_path(target);
  const std::function<void(std::uint64_t)> no_progress;
  auto got = stream_into(
      client, url, BodyTarget{target, partial, std::nullopt, max_bytes, true, no_progress}, abort);
  if (!got) return std::unexpected(std::move(got.error()));
  if (auto ok = commit(partial, target); !ok) return std::unexpected(std::move(ok.error()));
  return got->bytes;
}

}  // namespace omra::net
