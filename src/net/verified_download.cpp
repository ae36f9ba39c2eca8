#include "net/verified_download.hpp"

#include <system_error>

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
  bool write_all(std::string_view data) {
    auto written = platform::write_all(fd_.get(), data);
    return written ? true : failed(written.error());
  }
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
  std::string error_text() const { return platform::system_error_text(error_); }

 private:
  bool failed(std::error_code ec) {
    error_ = ec;
    return false;
  }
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

std::expected<Streamed, DownloadFailure> stream_into(
    const Client& client, const std::string& url, const fs::path& target, const fs::path& partial,
    std::optional<crypto::DigestAlgorithm> algorithm, std::optional<std::uint64_t> max_bytes,
    bool to_disk, const std::function<void(std::uint64_t)>& on_bytes, const AbortToken* abort) {
  OutputFile out;
  std::optional<crypto::Hasher> hasher;
  if (algorithm) hasher.emplace(*algorithm);
  std::optional<DownloadFailure> failed;
  std::uint64_t bytes = 0;

  StreamHandler handler;
  handler.on_head = [&](const ResponseHead& head) {
    if (auto status = status_error(head.status, head.url)) {
      failed = failure(DownloadFailure::Kind::Transfer, status->text);
      failed->http_kind = ErrorKind::Status;
      failed->status = status->status;
      return Flow::Stop;
    }
    if (!out.open(partial)) {
      failed = failure(DownloadFailure::Kind::Write, out.error_text());
      return Flow::Stop;
    }
    return Flow::Continue;
  };
  handler.on_chunk = [&](std::string_view chunk) {
    if (max_bytes && bytes + chunk.size() > *max_bytes) {
      failed = failure(DownloadFailure::Kind::TooLarge, {});
      return Flow::Stop;
    }
    if (hasher) hasher->update(chunk);
    if (!out.write_all(chunk)) {
      failed = failure(DownloadFailure::Kind::Write, out.error_text());
      return Flow::Stop;
    }
    bytes += chunk.size();
    if (on_bytes) on_bytes(bytes);
    return Flow::Continue;
  };

  Request request;
  request.url = url;
  auto ended = client.stream(request, handler, abort);
  if (failed) {
    if (failed->kind == DownloadFailure::Kind::TooLarge) {
      out.close();
      remove_quietly(partial);
    }
    return std::unexpected(std::move(*failed));
  }
  if (!ended) {
    auto f = failure(DownloadFailure::Kind::Transfer, ended.error().text);
    f.http_kind = ended.error().kind;
    return std::unexpected(std::move(f));
  }
  if (!out.is_open())
    return std::unexpected(
        failure(DownloadFailure::Kind::Transfer, "no answer for url (" + url + ")"));
  carry_mode_over(partial, target);
  if (!out.flush_and_close(to_disk))
    return std::unexpected(failure(DownloadFailure::Kind::Write, out.error_text()));
  return Streamed{hasher ? hasher->finish_hex() : std::string(), bytes};
}

std::expected<void, DownloadFailure> commit(const fs::path& partial, const fs::path& target) {
  std::error_code ec;
  fs::rename(partial, target, ec);
  if (ec)
    return std::unexpected(failure(DownloadFailure::Kind::Commit, platform::system_error_text(ec)));
  return {};
}

}  // namespace

std::expected<DownloadedFile, DownloadFailure> download_verified(const Client& client,
                                                                 const VerifiedDownload& request) {
  fs::path partial = partial_path(request.target);
  auto got = stream_into(client, request.url, request.target, partial, request.algorithm,
                         request.max_bytes, request.flush_to_disk, request.on_bytes, request.abort);
  if (!got) return std::unexpected(std::move(got.error()));
  if (!digests_equal(got->digest_hex, request.expected_hex)) {
    remove_quietly(partial);
    DownloadFailure f;
    f.kind = DownloadFailure::Kind::Mismatch;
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
  auto got = stream_into(client, url, target, partial, std::nullopt, max_bytes, true, {}, abort);
  if (!got) return std::unexpected(std::move(got.error()));
  if (auto ok = commit(partial, target); !ok) return std::unexpected(std::move(ok.error()));
  return got->bytes;
}

}  // namespace omra::net
