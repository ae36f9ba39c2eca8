/*
 * Answers sign-out and the two local reads from files on disk. A step that fails ends its call
 * with an error text; a success is JSON text, either a serialized record or the word null. So an
 * absent record and one that cannot be read stay two different answers.
 */
#include "account/account_reading.hpp"

#include "account/keystore.hpp"
#include "account/profile_file.hpp"
#include "formats/stored_records.hpp"
#include "platform/file_io.hpp"
#include "platform/system_error_text.hpp"

namespace omra::account {

CommandAnswer logout(const AccountEnv& env) {
  auto profile = profile_path(env);
  if (!profile) return std::unexpected(std::move(profile.error()));
  auto root = data_root(env);
  if (!root) return std::unexpected(std::move(root.error()));
  if (platform::file_exists(*profile)) {
    std::error_code ec;
    std::filesystem::remove(*profile, ec);
    if (ec) return std::unexpected("io: " + platform::system_error_text(ec));
  }
  // Comes after the profile, whose failed removal returns above with the key intact. In the other
  // order, a profile left behind would make stored_auth_context create a new key.
  if (auto deleted = delete_keystore(*root); !deleted)
    return std::unexpected(deleted.error().display());
  return std::string("null");
}

CommandAnswer get_profile(const AccountEnv& env) {
  auto path = profile_path(env);
  if (!path) return std::unexpected(std::move(path.error()));
  auto profile = load_profile(*path);
  if (!profile) return std::unexpected(profile.error().display());
  // The outer result says whether the read worked, the inner optional whether there is a profile.
  if (!*profile) return std::string("null");
  return formats::serialize_profile(**profile);
}

CommandAnswer get_session(const AccountEnv& env) {
  auto dirs = env.launcher_dirs();
  if (!dirs) return std::unexpected(std::move(dirs.error()));
  auto session = formats::load_session(dirs->session_file);
  if (!session) return std::unexpected(std::move(session.error().message));
  if (!*session) return std::string("null");
  return formats::serialize_session(**session);
}

}  // namespace omra::account
