// The web processes' font configuration: where the host writes it, when it leaves the
// environment alone, and that fontconfig reads it with the pages' faces mapped.
#include "webview/gtk/web_process_fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/child_process.hpp"

namespace omra::webview::gtk {
namespace {

namespace fs = std::filesystem;

// Sets the variables for one test and puts back what the process had.
class FontEnvironment {
 public:
  FontEnvironment() {
    for (auto& [name, value] : saved_) {
      if (const char* v = std::getenv(name)) value = v;
      ::unsetenv(name);
    }
  }
  ~FontEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  static std::optional<std::string> file() {
    const char* v = std::getenv("FONTCONFIG_FILE");
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  }

 private:
  std::pair<const char*, std::optional<std::string>> saved_[2] = {{"FONTCONFIG_FILE", {}},
                                                                  {"FONTCONFIG_PATH", {}}};
};

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The value of FONTCONFIG_FILE a program the launcher starts is given, "unset" for none.
std::string started_program_sees() {
  auto run =
      platform::run_captured({"/bin/sh", {"-c", "printf '%s' \"${FONTCONFIG_FILE-unset}\""}, {}},
                             std::chrono::seconds(20));
  if (!run) return "not started: " + run.error();
  return run->standard_output;
}

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("omra-fonts-" + std::to_string(::getpid()));
  TempDir() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(WebProcessFonts, WritesTheFileWhereItIsMissingOrDiffersAndPointsTheVariableThere) {
  TempDir dir;
  const fs::path folder = dir.path / "cache" / "fontconfig";
  const fs::path file = folder / "fonts.conf";
  {
    FontEnvironment env;
    configure_web_process_fonts(folder);
    EXPECT_EQ(FontEnvironment::file(), file.string());
    EXPECT_EQ(read(file), web_process_fonts_config());
    // Meant for the web processes only: a link's browser, the game or Java never get it.
    EXPECT_EQ(started_program_sees(), "unset");
  }
  {
    // An older launcher's text, or a hand edit, is replaced.
    std::ofstream(file) << "<fontconfig/>";
    FontEnvironment env;
    configure_web_process_fonts(folder);
    EXPECT_EQ(read(file), web_process_fonts_config());
    EXPECT_EQ(FontEnvironment::file(), file.string());
    EXPECT_EQ(fs::directory_iterator(folder)->path(), file) << "a temporary file is left";
  }
  for (const char* chosen : {"FONTCONFIG_FILE", "FONTCONFIG_PATH"}) {
    SCOPED_TRACE(chosen);
    FontEnvironment env;
    ::setenv(chosen, "/etc/fonts-of-the-user", 1);
    configure_web_process_fonts(dir.path / "untouched");
    EXPECT_FALSE(fs::exists(dir.path / "untouched"));
    EXPECT_STREQ(std::getenv(chosen), "/etc/fonts-of-the-user");
    // The user's own choice is passed on as it is.
    if (std::string_view(chosen) == "FONTCONFIG_FILE")
      EXPECT_EQ(started_program_sees(), "/etc/fonts-of-the-user");
  }
  {
    // A file where the folder should be: no configuration, the system's stays.
    std::ofstream(dir.path / "blocked") << "x";
    FontEnvironment env;
    configure_web_process_fonts(dir.path / "blocked" / "fontconfig");
    EXPECT_EQ(FontEnvironment::file(), std::nullopt);
  }
}

// The faces the machine resolves a family to under one configuration.
std::string matched_family(FcConfig* config, const char* family) {
  // Not FcNameParse: a '-' there starts a size.
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  std::string name;
  FcChar8* found = nullptr;
  if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &found) == FcResultMatch) {
    name = reinterpret_cast<const char*>(found);
  }
  if (match != nullptr) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return name;
}

// Whether the configuration puts `face` first in a request for `family`, strongly bound.
bool strongly_bound_first(FcConfig* config, const char* family, const char* face) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcValue value;
  FcValueBinding binding = FcValueBindingWeak;
  const bool found =
      FcPatternGetWithBinding(pattern, FC_FAMILY, 0, &value, &binding) == FcResultMatch &&
      value.type == FcTypeString && std::string(reinterpret_cast<const char*>(value.u.s)) == face &&
      binding == FcValueBindingStrong;
  FcPatternDestroy(pattern);
  return found;
}

TEST(WebProcessFonts, FontconfigReadsTheConfigurationWithThePagesFacesMapped) {
  TempDir dir;
  const fs::path file = dir.path / "fonts.conf";
  std::ofstream(file) << web_process_fonts_config();
  FcConfig* config = FcConfigCreate();
  ASSERT_TRUE(FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(file.c_str()), FcTrue));
  ASSERT_TRUE(FcConfigBuildFonts(config));
  if (matched_family(config, "DejaVu Sans") != "DejaVu Sans" ||
      matched_family(config, "DejaVu Sans Mono") != "DejaVu Sans Mono") {
    FcConfigDestroy(config);
    GTEST_SKIP() << "the DejaVu faces are not installed";
  }
  struct Case {
    const char* family;
    const char* face;
    // The web engine takes a face for a family it does not have only when the configuration
    // binds it strongly; a weak one sends it on to the next family of the list.
    bool strong;
  };
  const Case cases[] = {
      {"Segoe UI", "DejaVu Sans", true},           {"ui-monospace", "DejaVu Sans Mono", true},
      {"Cascadia Mono", "DejaVu Sans Mono", true}, {"Menlo", "DejaVu Sans Mono", true},
      {"Consolas", "DejaVu Sans Mono", true},      {"sans-serif", "DejaVu Sans", false},
      {"monospace", "DejaVu Sans Mono", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    EXPECT_EQ(matched_family(config, c.family), c.face);
    if (c.strong) EXPECT_TRUE(strongly_bound_first(config, c.family, c.face));
  }

  // Characters of the pages that no DejaVu face has still find an installed face: "⧉" of the
  // log panel's copy button (U+29C9).
  for (const FcChar32 character : {FcChar32{0x29C9}}) {
    SCOPED_TRACE(character);
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, character);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcObjectSet* family = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* faces = FcFontList(config, pattern, family);
    EXPECT_TRUE(faces != nullptr && faces->nfont > 0) << "no installed face has it";
    if (faces != nullptr) FcFontSetDestroy(faces);
    FcObjectSetDestroy(family);
    FcPatternDestroy(pattern);
    FcCharSetDestroy(wanted);
  }
  FcConfigDestroy(config);
}

}  // namespace
}  // namespace omra::webview::gtk
