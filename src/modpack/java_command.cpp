/*
 * Turns a prepared launch into the process that starts the game. build_java_command picks the
 * asset index and main class, joins the libraries into one class path and lays out the arguments
 * in the order Java needs: JVM options, main class, game arguments. offline_uuid and heap_mb
 * supply values for that, and loggable renders the finished command for a log. The one failure
 * reported is a main class that neither version file gives.
 */
#include "modpack/java_command.hpp"

#include <cstdio>
#include <string_view>

#include "crypto/digest.hpp"
#include "modpack/game_options.hpp"
#include "shell/folders.hpp"
#include "text/utf8_path.hpp"

namespace omra::modpack {

namespace fs = std::filesystem;

std::string offline_uuid(std::string_view nickname) {
  auto d = crypto::md5("OfflinePlayer:" + std::string(nickname));
  // The high half of the byte is the UUID version and becomes 3, the low half stays: 0xAB turns
  // into 0x3B.
  d[6] = static_cast<std::uint8_t>((d[6] & 0x0F) | 0x30);
  // The top two bits become binary 10, the UUID variant: 0xFF turns into 0xBF.
  d[8] = static_cast<std::uint8_t>((d[8] & 0x3F) | 0x80);
  std::string out;
  char buf[3];
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    std::snprintf(buf, sizeof buf, "%02x", d[i]);
    out += buf;
  }
  return out;
}

std::uint64_t heap_mb(std::optional<std::uint32_t> stored, std::uint64_t automatic) {
  // A stored 512 is dropped, not raised to 1024, so the automatic value applies.
  if (stored && *stored >= 1024) return *stored;
  return automatic;
}

std::string JavaCommand::loggable() const {
  std::string out = process.program;
  for (const auto& a : process.args) {
    out += ' ';
    // The match is on the start of a whole argument, so the ticket must stay an argument of its
    // own; behind other text it would be written out in full.
    if (a.starts_with(ticket_property))
      out += std::string(ticket_property) + "<hidden>";
    else
      out += a;
  }
  return out;
}

std::expected<JavaCommand, std::string> build_java_command(const CommandInputs& in) {
  const VersionFiles& vf = in.versions;
  const fs::path libraries = in.game_dir / "libraries";
  const fs::path assets = in.game_dir / "assets";
  const fs::path natives = in.game_dir / "natives" / vf.vanilla_id;

  std::string index_name = vf.vanilla_id;
  if (const json::Value* ref = vf.vanilla.find("assetIndex"))
    if (const json::Value* id = ref->find("id"); id && id->is_string())
      index_name = id->as_string();

  std::string main_class;
  // The loader's main class wins over the vanilla one; a value that is not a string counts as
  // absent.
  const json::Value* m = vf.loader.find("mainClass");
  if (!m || !m->is_string()) m = vf.vanilla.find("mainClass");
  if (!m || !m->is_string()) return std::unexpected(std::string("mainClass not found"));
  main_class = m->as_string();

  const std::string separator(1, in.rules.class_path_separator);
  std::set<std::string> seen;
  std::string classpath;
  // Loader libraries go first because Java loads a class from the first class path entry that
  // holds it. A repeated path keeps its first place.
  for (const auto* list : {&in.loader_libraries, &in.vanilla_libraries}) {
    for (const auto& lib : *list) {
      std::string path = shell::path_text(libraries / lib.path);
      if (!seen.insert(path).second) continue;
      if (!classpath.empty()) classpath += separator;
      classpath += path;
    }
  }

  JavaCommand command;
  auto& args = command.process.args;
  auto wrapper = split_white_space(in.settings.wrapper_command);
  if (wrapper.empty()) {
    command.process.program = text::path_to_utf8(in.java);
  } else {
    // With the wrapper "w -x" the program is w and the arguments begin with -x and the Java path,
    // so this must come before the JVM options are added.
    command.process.program = wrapper[0];
    args.assign(wrapper.begin() + 1, wrapper.end());
    args.push_back(text::path_to_utf8(in.java));
  }

  const std::string_view os = in.rules.os_name;
  auto jvm = merge_arguments(collect_arguments(vf.loader, "jvm", os),
                             collect_arguments(vf.vanilla, "jvm", os));
  auto game = merge_arguments(collect_arguments(vf.loader, "game", os),
                              collect_arguments(vf.vanilla, "game", os));

  // Values are given by position and nearly all are strings, so two swapped lines would still
  // compile.
  PlaceholderValues values{in.nickname,
                           offline_uuid(in.nickname),
                           loader_version_name(in.manifest.loader),
                           shell::path_text(in.game_dir),
                           shell::path_text(assets),
                           index_name,
                           shell::path_text(natives),
                           classpath,
                           shell::path_text(libraries),
                           separator};

  for (const auto& a : jvm) args.push_back(substitute_placeholders(a, values));
  const std::string heap = std::to_string(heap_mb(in.settings.max_heap_mb, in.automatic_heap_mb));
  // The manifest's and the user's options are added after these, and HotSpot takes the last of a
  // repeated option, so an -Xmx there overrides this one.
  args.push_back("-Xms" + heap + "M");
  args.push_back("-Xmx" + heap + "M");
  args.push_back(std::string(ticket_property) + in.session_token);
  for (const auto& a : in.manifest.jvm_args) args.push_back(substitute_placeholders(a, values));
  for (const auto& a : split_white_space(in.settings.extra_jvm_args))
    args.push_back(substitute_placeholders(a, values));
  // Java hands everything after the main class to the game, so JVM options have to be added above
  // this point.
  args.push_back(main_class);
  for (const auto& a : game) args.push_back(substitute_placeholders(a, values));
  args.push_back("--quickPlayMultiplayer");
  args.push_back(server_address(in.manifest.server, in.tunnel_port));
  command.process.working_dir = in.game_dir;
  return command;
}

}  // namespace omra::modpack
