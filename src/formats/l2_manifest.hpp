// The game client manifest (`manifest.json` on the file host): one release of the game
// client, its program, the packed full client and the files to keep current.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"

namespace omra::formats {

struct L2Tls {
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> verify_host;
};

struct L2Server {
  std::string host;
  std::uint16_t login_port = 0;
  std::uint16_t game_port = 0;
  std::optional<L2Tls> tls;
};

// The digest name the bundle's `hash_format` takes when the document leaves it out.
inline constexpr std::string_view default_hash_format = "sha256";

struct L2Bundle {
  std::string url;
  std::string hash;
  std::string hash_format{default_hash_format};
  std::uint64_t size = 0;
  std::uint64_t uncompressed_size = 0;
  std::string compression;
  std::string root_dir;
};

struct L2File {
  std::string path;
  std::string hash;
  std::uint64_t size = 0;
};

struct L2Manifest {
  std::uint32_t schema = 0;
  std::string client;
  std::string version;
  std::string exe;
  L2Server server;
  L2Bundle bundle;
  std::string files_base_url;
  std::vector<L2File> files;
  std::vector<L2File> seed_files;
};

// Reads the whole response body; only whitespace may follow the document.
std::expected<L2Manifest, json::Error> deserialize_l2_manifest(std::string_view bytes);

}  // namespace omra::formats

namespace omra::json {
template <>
struct Record<formats::L2Tls> {
  static constexpr std::string_view name = "L2Tls";
  static constexpr auto fields() {
    using T = formats::L2Tls;
    return std::make_tuple(required("host", &T::host), required("port", &T::port),
                           optional("verify_host", &T::verify_host));
  }
};
template <>
struct Record<formats::L2Server> {
  static constexpr std::string_view name = "L2Server";
  static constexpr auto fields() {
    using T = formats::L2Server;
    return std::make_tuple(required("host", &T::host), required("login_port", &T::login_port),
                           required("game_port", &T::game_port), optional("tls", &T::tls));
  }
};
template <>
struct Record<formats::L2Bundle> {
  static constexpr std::string_view name = "L2Bundle";
  static constexpr auto fields() {
    using T = formats::L2Bundle;
    return std::make_tuple(required("url", &T::url), required("hash", &T::hash),
                           defaulted("hash_format", &T::hash_format), required("size", &T::size),
                           required("uncompressed_size", &T::uncompressed_size),
                           required("compression", &T::compression),
                           defaulted("root_dir", &T::root_dir));
  }
};
template <>
struct Record<formats::L2File> {
  static constexpr std::string_view name = "L2File";
  static constexpr auto fields() {
    using T = formats::L2File;
    return std::make_tuple(required("path", &T::path), required("hash", &T::hash),
                           required("size", &T::size));
  }
};
template <>
struct Record<formats::L2Manifest> {
  static constexpr std::string_view name = "L2Manifest";
  static constexpr auto fields() {
    using T = formats::L2Manifest;
    return std::make_tuple(required("schema", &T::schema), required("client", &T::client),
                           required("version", &T::version), required("exe", &T::exe),
                           required("server", &T::server), required("bundle", &T::bundle),
                           defaulted("files_base_url", &T::files_base_url),
                           required("files", &T::files), defaulted("seed_files", &T::seed_files));
  }
};
}  // namespace omra::json
