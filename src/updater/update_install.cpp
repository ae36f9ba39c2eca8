/*
 * Carries out the self-update: it fetches the release list again, runs the checks that need no
 * download, downloads and verifies the executable, writes it beside the running one, starts the
 * swap helper and ends the process. The page's information is only compared for a log line; the
 * URL, version and signature come from the fresh list. The payload stays in memory until its
 * signature passes. A failure at any step returns an error and leaves the launcher running.
 */
#include "updater/update_install.hpp"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "crypto/digest.hpp"
#include "crypto/release_signature.hpp"
#include "platform/file_io.hpp"
#include "platform/system_error_text.hpp"
#include "updater/swap_recovery.hpp"
#include "updater/trusted_url.hpp"
#include "updater/update_check.hpp"
#include "updater/update_download.hpp"
#include "updater/updater_log.hpp"

namespace omra::updater {

namespace {

std::expected<void, UpdateError> write_payload(const std::filesystem::path& path,
                                               std::string_view bytes) {
  if (auto written = platform::write_file_atomically(path, bytes); !written)
    return std::unexpected(UpdateError::file(platform::system_error_text(written.error())));
  return {};
}

}  // namespace

// `_Exit` runs no destructors or atexit handlers and need not flush C streams, so both flushes
// come first: spdlog hands over what it holds, then `fflush(nullptr)` empties every open output
// stream.
void end_launcher_process(int code) {
  spdlog::shutdown();
  std::fflush(nullptr);
  std::_Exit(code);
}

// Tries a real write, because permission bits alone do not reveal a read-only mount or an access
// list.
bool dir_is_writable(const std::filesystem::path& folder) {
  const auto probe = folder / write_probe_name;
  auto opened = platform::open_for_writing(probe);
  if (!opened) return false;
  // The file is let go before its removal, since Windows can refuse to delete an open file. A
  // failed removal does not change the answer.
  opened->reset();
  std::error_code ignored;
  std::filesystem::remove(probe, ignored);
  return true;
}

// `base` must not end in "/", as the links add their own. Version 1.2.0 gives package names ending
// in "-1.2.0-1.x86_64.rpm" and "-1.2.0_amd64.deb".
std::string manual_install_text(std::string_view version, std::string_view base) {
  const std::string v(version), b(base);
  return "Доступна версия " + v +
         ". Лаунчер установлен из пакета и не обновляется сам — обнови его вручную:\n"
         "• Fedora / openSUSE (rpm):  sudo dnf install " +
         b + "/download/quillmoor-launcher-" + v +
         "-1.x86_64.rpm\n"
         "• Debian / Ubuntu (deb):  sudo apt install " +
         b + "/download/quillmoor-launcher-" + v +
         "_amd64.deb\n"
         "Все пакеты: " +
         b + "/download/";
}

// Only the file name of `staged_path` reaches the plan, so the staged file must already lie in the
// executable's folder.
std::expected<void, UpdateError> staged_swap_install(const std::filesystem::path& staged_path,
                                                     const ExecutablePath& executable_path,
                                                     const SwapRunner& swap) {
  auto exe = executable_path();
  if (!exe) return std::unexpected(UpdateError::file(exe.error()));
  if (!exe->has_parent_path()) return std::unexpected(UpdateError::reading("no parent dir"));
  if (!exe->has_filename()) return std::unexpected(UpdateError::reading("no filename"));
  if (!staged_path.has_filename())
    return std::unexpected(UpdateError::reading("no staged filename"));
  return swap.start({exe->parent_path(), exe->filename(), staged_path.filename()});
}

std::expected<void, UpdateError> install_update(const formats::UpdateInfo& page_info,
                                                const InstallEnv& env) {
  auto fetched = fetch_update_info(env.config, env.limits);
  if (!fetched) return std::unexpected(fetched.error());
  const formats::UpdateInfo& canonical = *fetched;
  if (page_info.latest_version != canonical.latest_version)
    updater_log().warn("update info from frontend ({}) != canonical ({}); using canonical",
                       page_info.latest_version, canonical.latest_version);

  // Asked before the trust check, which would otherwise report an empty URL as an untrusted host.
  if (canonical.url.empty())
    return std::unexpected(UpdateError::server("no signed update asset for this platform"));
  const std::string base = env.config.launcher_folder_url();
  if (!is_trusted_update_url(canonical.url, base))
    return std::unexpected(UpdateError::server("update URL host not trusted: " + canonical.url));

  auto exe = env.executable_path();
  if (!exe) return std::unexpected(UpdateError::file(exe.error()));
  if (exe->has_parent_path() && exe->has_filename()) {
    // An earlier swap ended half-way would leave no launcher for this one to swap out.
    auto recovered =
        recover_half_done_swap(exe->parent_path(), intended_launcher_name(exe->filename()),
                               std::filesystem::path(pending_launcher_name));
    if (!recovered) return std::unexpected(recovered.error());
  }
  // A path without a folder or a file name skips the checks that need one; its refusal comes after
  // the download.
  if (exe->has_parent_path()) {
    // A folder the launcher cannot write to is treated as a package install, so the error carries
    // the manual instructions.
    if (!dir_is_writable(exe->parent_path()))
      return std::unexpected(
          UpdateError::other(manual_install_text(canonical.latest_version, base)));
    if (exe->has_filename()) {
      // Uses the same staged name as the real swap below, so a name the script cannot carry is
      // refused before the download.
      auto can_swap = env.swap.check(
          {exe->parent_path(), exe->filename(), std::filesystem::path(pending_launcher_name)});
      if (!can_swap) return std::unexpected(can_swap.error());
    }
  }

  // The key and signature are decoded before the download, so a missing key or a malformed
  // signature costs no transfer.
  auto key = crypto::update_public_key(env.config);
  if (!key) return std::unexpected(UpdateError::key_not_configured());
  auto signature = crypto::decode_update_signature(canonical.sig);
  if (!signature) return std::unexpected(UpdateError::reading(signature.error()));

  // The release list is not signed: without this, a list naming an older signed build would
  // roll the launcher back. Asked last, where the install would otherwise download, so every
  // earlier check answers as it always does.
  if (formats::compare_versions(canonical.latest_version, env.config.version) <= 0)
    return std::unexpected(UpdateError::server("update " + canonical.latest_version +
                                               " is not newer than the running version " +
                                               env.config.version));

  auto payload = download_update(
      canonical.url, env.config.extra_ca_file, env.limits, [&env](const UpdateProgress& p) {
        env.app.emit_all(std::string(update_progress_event), serialize_update_progress(p));
      });
  if (!payload) return std::unexpected(payload.error());
  // The bytes checked are the very ones written below. Verifying first keeps unverified data from
  // ever being stored under the pending name, which the recovery step above also works with.
  if (!crypto::check_update_signature(*key, crypto::as_bytes(*payload), *signature))
    return std::unexpected(UpdateError::signature_mismatch());

  // Asked again because the download may have taken a while; the pending file must go into the
  // folder the executable is in now.
  exe = env.executable_path();
  if (!exe) return std::unexpected(UpdateError::file(exe.error()));
  if (!exe->has_parent_path())
    return std::unexpected(UpdateError::reading("no parent dir for current_exe"));
  const auto pending = exe->parent_path() / pending_launcher_name;
  if (auto written = write_payload(pending, *payload); !written) return written;
  updater_log().info("downloaded and verified update payload version={} bytes={}",
                     canonical.latest_version, payload->size());

  // The helper did not start, so nothing will pick up the pending file and it is removed. A
  // removal error is ignored in favour of the swap error.
  if (auto swapped = staged_swap_install(pending, env.executable_path, env.swap); !swapped) {
    std::error_code ignored;
    std::filesystem::remove(pending, ignored);
    return swapped;
  }
  std::this_thread::sleep_for(env.limits.exit_delay);
  // The helper can replace the executable only once this process has ended. The return below is
  // reached only if the injected `exit_process` comes back.
  env.exit_process(0);
  return {};
}

}  // namespace omra::updater
