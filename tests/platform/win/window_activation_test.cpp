/*
 * Opens real windows and checks that activation finds one by its exact title, restores it when
 * minimised and ignores near misses. TitledWindow owns the window for the length of a test. The
 * titles carry the process id, so a window of another run cannot be taken for this one. Where no
 * window can be created, the tests are skipped.
 */
#include "platform/window_activation/window_activation.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/win/wide.hpp"

namespace omra::platform {
namespace {

// A top-level window of this process with the given title, destroyed at the end.
class TitledWindow {
 public:
  explicit TitledWindow(const std::string& title) {
    WNDCLASSW type{};
    type.lpfnWndProc = ::DefWindowProcW;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.lpszClassName = L"OmraTestWindow";
    ::RegisterClassW(&type);  // fails harmlessly once registered
    window_ =
        ::CreateWindowExW(0, L"OmraTestWindow", win::widen(title).c_str(), WS_OVERLAPPEDWINDOW, 0,
                          0, 200, 100, nullptr, nullptr, type.hInstance, nullptr);
  }
  ~TitledWindow() {
    if (window_ != nullptr) ::DestroyWindow(window_);
  }
  HWND get() const { return window_; }

 private:
  HWND window_ = nullptr;
};

// Wine without a display has no desktop to put a window on (xvfb-run gives it one).
constexpr const char* no_desktop = "no desktop: a window cannot be created here";

// The long dash lies outside ASCII, so a match also depends on the title's conversion to wide
// characters.
std::string unique_title(const char* stem) {
  return std::string(stem) + " " + std::to_string(::GetCurrentProcessId()) + " — Lineage II";
}

TEST(WinWindowActivation, RestoresAMinimisedWindowWithExactlyThatTitle) {
  const std::string title = unique_title("Omra launcher");
  TitledWindow window(title);
  if (window.get() == nullptr) GTEST_SKIP() << no_desktop;
  ::ShowWindow(window.get(), SW_MINIMIZE);
  // Makes sure the window really is minimised; otherwise the last check would pass without
  // anything having been restored.
  ASSERT_TRUE(::IsIconic(window.get()));
  EXPECT_TRUE(activate_window_titled(title));
  EXPECT_FALSE(::IsIconic(window.get()));
}

TEST(WinWindowActivation, ATitleThatDiffersInLetterCaseOrLengthIsNotIt) {
  const std::string title = unique_title("Omra launcher");
  TitledWindow window(title);
  if (window.get() == nullptr) GTEST_SKIP() << no_desktop;
  EXPECT_FALSE(activate_window_titled(unique_title("OMRA LAUNCHER")));
  // The title ends in an ASCII letter, so dropping one byte removes one whole character and leaves
  // valid UTF-8.
  EXPECT_FALSE(activate_window_titled(title.substr(0, title.size() - 1)));
  EXPECT_FALSE(activate_window_titled(unique_title("Omra launcher none")));
}

}  // namespace
}  // namespace omra::platform
