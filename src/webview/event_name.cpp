#include "webview/event_name.hpp"

#include "json/writer.hpp"

namespace omra::webview {

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '/' || c == ':' || c == '_';
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!is_name_char(c)) return false;
  return true;
}

std::string invalid_event_name_text(std::string_view name) {
  std::string text = "invalid event name ";
  // Quoted as JSON, so that a control character or a quote in the name shows as itself.
  json::append_quoted(text, name);
  text += ": only ASCII letters, digits, '-', '/', ':' and '_' are allowed";
  return text;
}

}  // namespace omra::webview
