// The Content-Type under which an embedded file is served, chosen by its extension.
#pragma once

#include <string_view>

namespace omra::webview {

// Text types carry "; charset=utf-8" (the pages' scripts hold Russian texts); an unknown
// extension is served as "application/octet-stream".
std::string_view content_type_for(std::string_view path);

// Whether the path names an HTML page, which is served with the content security policy.
bool is_html_path(std::string_view path);

}  // namespace omra::webview
