// Removing a test's folder.
#pragma once

#include <filesystem>

namespace omra::test {

// Removes `folder` and what it holds, best effort, passing over an entry that someone else
// removes meanwhile (a swap script deleting itself, a child cleaning up): libstdc++'s
// remove_all for Windows never gets past such an entry and would hold the test for ever.
void remove_tree(const std::filesystem::path& folder);

}  // namespace omra::test
