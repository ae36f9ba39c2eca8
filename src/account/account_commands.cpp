/*
 * Binds the account operations to named page commands. The environment is built once from the
 * command deps, moved into shared ownership and captured by the handlers, which hand it to the
 * account functions with the arguments the table has read. The three commands that can sign
 * someone in pass their answer through one wrapper that fires the sign-in callback; logout fires
 * its own.
 */
#include "account/account_commands.hpp"

#include <memory>
#include <optional>

#include "account/account_reading.hpp"
#include "account/sign_in.hpp"
#include "account/skin_upload.hpp"
#include "account/temp_password.hpp"
#include "formats/stored_records.hpp"

namespace omra::account {

std::expected<std::vector<std::uint8_t>, std::string> read_png_bytes_arg(const json::Value& v) {
  // A failed conversion keeps only the error's message, since an argument reader reports plain
  // text.
  auto bytes = formats::bytes_from_json_array(v);
  if (!bytes) return std::unexpected(std::move(bytes.error().message));
  return std::move(*bytes);
}

AccountEnv account_env_for(const shell::CommandDeps& deps) {
  // The lambda keeps this pointer, not a copy, so the Folders object must outlive the environment
  // and the handlers that share it.
  const shell::Folders* folders = &deps.folders;
  return standard_account_env(
      deps.config, [folders]() -> std::expected<LauncherFolders, std::string> {
        auto paths = folders->launcher_dirs();
        if (!paths) return std::unexpected(std::move(paths.error()));
        return LauncherFolders{std::move(paths->root), std::move(paths->session_file)};
      });
}

void register_account_commands(shell::CommandTable& table, const shell::CommandDeps& deps,
                               AccountCommandOptions options) {
  register_account_commands(table, account_env_for(deps), std::move(options));
}

void register_account_commands(shell::CommandTable& table, AccountEnv env,
                               AccountCommandOptions options) {
  // Handlers outlive this call, so each holds a reference to one const environment, which is freed
  // with the last of them.
  auto shared = std::make_shared<const AccountEnv>(std::move(env));
  // The answer passes through unchanged; a stored profile is told to whoever waits for it.
  auto then_signed_in = [signed_in = options.signed_in](CommandAnswer answer) {
    // A failed answer skips the callback, and an unset callback is allowed.
    if (answer && signed_in) signed_in();
    return answer;
  };
  using shell::arg;
  using shell::args;
  using shell::CommandContext;
  table.add("register_account", args(arg<std::string>("username"), arg<std::string>("password")),
            [shared, then_signed_in](CommandContext&, std::string username, std::string password) {
              return then_signed_in(register_account(*shared, username, password));
            });
  table.add("login_account", args(arg<std::string>("username"), arg<std::string>("password")),
            [shared, then_signed_in](CommandContext&, std::string username, std::string password) {
              return then_signed_in(login_account(*shared, username, password));
            });
  table.add(
      "claim_account",
      args(arg<std::string>("username"), arg<std::string>("tempPassword"),
           arg<std::optional<std::string>>("deviceLabel")),
      [shared, then_signed_in](CommandContext&, std::string username, std::string temp_password,
                               std::optional<std::string> device_label) {
        return then_signed_in(claim_account(*shared, username, temp_password, device_label));
      });
  table.add("issue_temp_password",
            [shared](CommandContext&) { return issue_temp_password(*shared); });
  // The custom reader runs before the handler, so a value it rejects never reaches upload_skin.
  table.add("upload_skin", args(arg<std::vector<std::uint8_t>>("pngBytes", read_png_bytes_arg)),
            [shared](CommandContext&, std::vector<std::uint8_t> png) {
              return upload_skin(*shared, png);
            });
  table.add("logout", [shared, signed_out = std::move(options.signed_out)](CommandContext&) {
    // The answer is taken before the callback, so listeners run once logout has returned, and they
    // cannot change what the page receives.
    auto answer = logout(*shared);
    if (signed_out) signed_out();
    return answer;
  });
  table.add("get_profile", [shared](CommandContext&) { return get_profile(*shared); });
  table.add("get_session", [shared](CommandContext&) { return get_session(*shared); });
}

}  // namespace omra::account
