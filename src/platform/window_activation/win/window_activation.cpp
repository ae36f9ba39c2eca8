/*
 * Brings a window to the foreground by its exact title, asking the system for one candidate first
 * and walking the top-level windows only when that candidate's title differs.
 */
#include "platform/window_activation/window_activation.hpp"

#include <windows.h>

#include <string>

#include "platform/win/wide.hpp"

namespace omra::platform {

namespace {

bool has_exact_title(HWND window, const std::wstring& title) {
  const int length = ::GetWindowTextLengthW(window);
  // A different length already rules a match out, before a buffer is allocated.
  if (length < 0 || static_cast<std::size_t>(length) != title.size()) return false;
  // One unit more than the length, for the terminating null: a title of 4 units needs 5, and the
  // call then returns 4.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(window, text.data(), length + 1);
  text.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return text == title;
}

struct Search {
  const std::wstring* title;
  HWND found;
};

BOOL CALLBACK match_window(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<Search*>(context);
  if (!has_exact_title(window, *search->title)) return TRUE;
  search->found = window;
  // FALSE ends the enumeration, so the first exact match is kept.
  return FALSE;
}

}  // namespace

bool activate_window_titled(std::string_view title) {
  const std::wstring wide = win::widen(title);
  HWND window = ::FindWindowW(nullptr, wide.c_str());
  // The system's match may ignore letter case; only the exact title counts, so a near miss
  // sends the search through every top-level window.
  if (window != nullptr && !has_exact_title(window, wide)) {
    Search search{&wide, nullptr};
    ::EnumWindows(match_window, reinterpret_cast<LPARAM>(&search));
    window = search.found;
  }
  if (window == nullptr) return false;
  // Taking the foreground does not restore a minimised window, so this comes first.
  if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  ::SetForegroundWindow(window);
  return true;
}

}  // namespace omra::platform
