// The modpack manifest of one update channel and its entries: the Minecraft version, loader,
// Java runtime, server, the mods, extra files and the packed bundle.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/enums.hpp"
#include "json/codec.hpp"

namespace omra::formats {

struct ModEntry {
  std::string filename;
  std::string name;
  std::string url;
  std::string hash;
  HashFormat hash_format = HashFormat::sha256;
  std::uint64_t size = 0;
  ModSide side = ModSide::both;
  ModSource source = ModSource::mirror;
  bool needs_mirror = false;
};

struct ExtraEntry {
  std::string path;
  std::string url;
  std::string hash;
  HashFormat hash_format = HashFormat::sha256;
};

struct Bundle {
  std::string url;
  std::string hash;
  HashFormat hash_format = HashFormat::sha256;
  std::uint64_t size = 0;
  std::uint64_t uncompressed_size = 0;
  std::string compression;
};

struct Loader {
  std::string kind;
  std::string version;
};

struct JavaSpec {
  std::uint32_t major = 0;
  std::string vendor;
  std::string url_win;
  std::string url_linux;
  std::string url_mac_arm64;
  std::string url_mac_x64;
  std::string sha256_win;
  std::string sha256_linux;
  std::string sha256_mac_arm64;
  std::string sha256_mac_x64;
};

struct TlsTunnel {
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> verify_host;
};

struct ServerSpec {
  std::string host;
  std::uint16_t port = 0;
  std::optional<TlsTunnel> tls;
};

struct Manifest {
  std::uint32_t schema = 0;
  std::string modpack;
  std::string version;
  std::string minecraft;
  Loader loader;
  JavaSpec java;
  ServerSpec server;
  std::vector<ModEntry> mods;
  std::vector<ExtraEntry> extras;
  std::optional<Bundle> bundle;
  std::vector<std::string> jvm_args;
};

std::expected<Manifest, json::Error> deserialize_manifest(std::string_view bytes);

}  // namespace omra::formats

namespace omra::json {
template <>
struct Record<formats::ModEntry> {
  static constexpr std::string_view name = "ModEntry";
  static constexpr auto fields() {
    using T = formats::ModEntry;
    return std::make_tuple(required("filename", &T::filename), defaulted("name", &T::name),
                           required("url", &T::url), required("hash", &T::hash),
                           required("hash_format", &T::hash_format), defaulted("size", &T::size),
                           defaulted("side", &T::side), defaulted("source", &T::source),
                           defaulted("needs_mirror", &T::needs_mirror));
  }
};
template <>
struct Record<formats::ExtraEntry> {
  static constexpr std::string_view name = "ExtraEntry";
  static constexpr auto fields() {
    using T = formats::ExtraEntry;
    return std::make_tuple(required("path", &T::path), required("url", &T::url),
                           required("hash", &T::hash), required("hash_format", &T::hash_format));
  }
};
template <>
struct Record<formats::Bundle> {
  static constexpr std::string_view name = "Bundle";
  static constexpr auto fields() {
    using T = formats::Bundle;
    return std::make_tuple(required("url", &T::url), required("hash", &T::hash),
                           required("hash_format", &T::hash_format), required("size", &T::size),
                           required("uncompressed_size", &T::uncompressed_size),
                           required("compression", &T::compression));
  }
};
template <>
struct Record<formats::Loader> {
  static constexpr std::string_view name = "Loader";
  static constexpr auto fields() {
    using T = formats::Loader;
    return std::make_tuple(required("kind", &T::kind), required("version", &T::version));
  }
};
template <>
struct Record<formats::JavaSpec> {
  static constexpr std::string_view name = "JavaSpec";
  static constexpr auto fields() {
    using T = formats::JavaSpec;
    return std::make_tuple(
        required("major", &T::major), required("vendor", &T::vendor),
        required("url_win", &T::url_win), required("url_linux", &T::url_linux),
        defaulted("url_mac_arm64", &T::url_mac_arm64), defaulted("url_mac_x64", &T::url_mac_x64),
        defaulted("sha256_win", &T::sha256_win), defaulted("sha256_linux", &T::sha256_linux),
        defaulted("sha256_mac_arm64", &T::sha256_mac_arm64),
        defaulted("sha256_mac_x64", &T::sha256_mac_x64));
  }
};
template <>
struct Record<formats::TlsTunnel> {
  static constexpr std::string_view name = "TlsTunnel";
  static constexpr auto fields() {
    using T = formats::TlsTunnel;
    return std::make_tuple(required("host", &T::host), required("port", &T::port),
                           optional("verify_host", &T::verify_host));
  }
};
template <>
struct Record<formats::ServerSpec> {
  static constexpr std::string_view name = "ServerSpec";
  static constexpr auto fields() {
    using T = formats::ServerSpec;
    return std::make_tuple(required("host", &T::host), required("port", &T::port),
                           optional("tls", &T::tls));
  }
};
template <>
struct Record<formats::Manifest> {
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields() {
    using T = formats::Manifest;
    return std::make_tuple(required("schema", &T::schema), required("modpack", &T::modpack),
                           required("version", &T::version), required("minecraft", &T::minecraft),
                           required("loader", &T::loader), required("java", &T::java),
                           required("server", &T::server), required("mods", &T::mods),
                           defaulted("extras", &T::extras), optional("bundle", &T::bundle),
                           defaulted("jvm_args", &T::jvm_args));
  }
};
}  // namespace omra::json
