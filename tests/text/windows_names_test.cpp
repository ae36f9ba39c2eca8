/*
 * Runs a table of single path components through the check for names Windows would alter or treat
 * as devices, fixing the exact refusal text for each bad one.
 */
#include "text/windows_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace omra::text {
namespace {

TEST(WindowsNameProblem, RefusesNamesTheSystemRewritesOrTakesForADevice) {
  const std::string dot_or_space = "name ending in '.' or ' '";
  const std::string device = "reserved device name";
  struct Case {
    std::string component;
    std::string problem;  // empty: a usable name
  };
  // Device names match in any letter case on the part before the first dot, less trailing spaces:
  // "nul .txt" comes down to NUL. COM and LPT need one digit from 1 to 9, or a superscript such as
  // C2 B9.
  const Case cases[] = {
      {"l2.exe", ""},
      {".omra-version", ""},
      {"..a", ""},
      {"a..b", ""},
      {" lead", ""},
      {".", ""},
      {"..", ""},
      {"CONSOLE", ""},
      {"CON_", ""},
      {"conf.ini", ""},
      {"xnul", ""},
      {"COM", ""},
      {"COM0", ""},
      {"COM10", ""},
      {"LPT0.txt", ""},
      {"nul-file", ""},
      {"Файл.dat", ""},
      {"a.", dot_or_space},
      {"a ", dot_or_space},
      {".. ", dot_or_space},
      {"...", dot_or_space},
      {"b..", dot_or_space},
      {"name. .", dot_or_space},
      {"CON", device},
      {"con", device},
      {"Prn", device},
      {"aux", device},
      {"NUL", device},
      {"nul.txt", device},
      {"NuL.tar.gz", device},
      {"nul .txt", device},
      {"COM1", device},
      {"com9.log", device},
      {"LPT1", device},
      {"lpt9", device},
      {"COM\xC2\xB9", device},
      {"lpt\xC2\xB3.dat", device},
  };
  for (const auto& c : cases) {
    auto problem = windows_name_problem(c.component);
    // The quotes make a trailing space visible in a failure message.
    EXPECT_EQ(problem.value_or(""), c.problem) << '"' << c.component << '"';
  }
}

}  // namespace
}  // namespace omra::text
