// A launcher environment for the account tests: a fresh temporary data folder, a master key
// folder of its own, the test request key, a fixed fingerprint and a fixed clock.
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "account/account_env.hpp"
#include "account/keystore.hpp"
#include "net/shared_clients.hpp"
#include "platform/data_protection.hpp"
#include "support/fake_site.hpp"

namespace omra::account::testing {

inline constexpr std::int64_t fixed_time = 1700000000;
inline constexpr const char* fixed_fingerprint =
    "f1f2f3f4f5f6f7f8f9fafbfcfdfeff000102030405060708090a0b0c0d0e0f10";

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    static const std::string process = std::to_string(std::random_device{}());
    path_ = std::filesystem::temp_directory_path() /
            ("omra-account-" + process + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The RFC 8032 test 1 seed, so that signatures and public keys are known values.
inline crypto::Ed25519Seed rfc8032_seed() {
  return {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
          0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
          0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
}
inline constexpr const char* rfc8032_public_b64 = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

// The data protection of the user running the tests: on Linux with a master key folder of the
// test's own.
#ifdef _WIN32
using UserProtection = platform::SystemUserProtection;
inline UserProtection test_protection(const std::filesystem::path&) { return {}; }
#else
using UserProtection = platform::MasterKeyProtection;
inline UserProtection test_protection(const std::filesystem::path& key_folder) {
  return UserProtection(key_folder, static_cast<std::uint32_t>(::geteuid()));
}
#endif

struct TestEnv {
  TempDir temp;
  std::filesystem::path data_dir = temp.path() / "data";
  UserProtection protection = test_protection(temp.path() / "keys");
  AccountEnv env;

  explicit TestEnv(std::string api_base, const net::Client* client = &net::api_client()) {
    env.config.api_base_url = std::move(api_base);
    env.config.request_key_hex = test::test_request_key_hex;
    env.launcher_dirs = [dir = data_dir]() -> std::expected<LauncherFolders, std::string> {
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      if (ec) return std::unexpected(ec.message());
      return LauncherFolders{dir, dir / "session.json"};
    };
    env.http = client;
    env.protection = &protection;
    env.fingerprint = [] { return std::string(fixed_fingerprint); };
    env.clock = [] { return fixed_time; };
  }

  std::filesystem::path keystore() const { return data_dir / "keystore.bin"; }
  std::filesystem::path profile() const { return data_dir / "profile.json"; }

  // Stores the given seed as this user's key store would.
  void store_seed(const crypto::Ed25519Seed& seed) {
    auto blob = protection.protect(seed);
    write_file(keystore(), std::string(blob->begin(), blob->end()));
  }
  void store_profile(std::string_view username) {
    write_file(profile(), std::string("{\n  \"username\": \"") + std::string(username) +
                              "\",\n  \"uuid\": \"u-1\",\n  \"pubkey_b64\": \"" +
                              rfc8032_public_b64 +
                              "\",\n  \"server\": \"Aden\",\n  \"registered_at\": 1\n}");
  }
};

// A site at the fixed time that knows the account "Ivan" with the RFC 8032 device key:
// the starting point of every device-signed request test.
struct SignedInSiteTest : ::testing::Test {
  test::FakeSite site;
  TestEnv t{site.base_url()};
  SignedInSiteTest() {
    site.set_clock([] { return fixed_time; });
    site.add_account({"Ivan", "pw", "uuid-7", rfc8032_public_b64, {}});
  }
};

}  // namespace omra::account::testing
