// Serving a local folder under a host name: the path of a request URL
// becomes a file below the folder, and never one outside it.
#pragma once

#include <optional>
#include <string>

namespace Platform::WebView {

// The file (folder + "\" + the decoded segments joined with "\") for the
// path part of a URL ("/a/b.html", query and fragment already cut off).
// nullopt for a segment that decodes to "." or "..", a bad or doubled
// percent escape (one that decodes to "%"), a decoded "\", ":" or NUL, and
// an empty path. An empty segment is skipped.
std::optional<std::u16string> MapVirtualHostPath(const std::u16string& folder, const std::string& urlPath);

}  // namespace Platform::WebView
