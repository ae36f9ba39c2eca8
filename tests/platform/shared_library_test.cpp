/*
 * Checks that a library can be loaded by name and its functions looked up, with the C library as
 * the example that is present and a made-up name as the one that is not.
 */
#include "platform/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace omra::platform {
namespace {

TEST(SharedLibrary, GivesTheFunctionsOfALoadedLibraryAndNullForAMissingOne) {
  auto libc = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(libc.has_value()) << libc.error();
  auto* length = reinterpret_cast<decltype(&std::strlen)>(libc->function("strlen"));
  ASSERT_NE(length, nullptr);
  // Calling through the address shows that it is the real function and not just some non-null
  // pointer.
  EXPECT_EQ(length("seven c"), 7u);
  EXPECT_EQ(libc->function("omra_no_such_function"), nullptr);
}

TEST(SharedLibrary, ALibraryThatIsNotThereAnswersTheSystemsReasonWithItsName) {
  auto missing = SharedLibrary::open("libomra-no-such-library.so.1");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("libomra-no-such-library.so.1"), std::string::npos)
      << missing.error();
}

}  // namespace
}  // namespace omra::platform
