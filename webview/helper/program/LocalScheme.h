// The local pages: a host mapped onto a folder is served through a secure
// scheme of the helper's own, and only from files below that folder. The
// engine's side sees "https://host/..." wherever the page has the scheme.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace WebViewHelper {

inline constexpr const char* kLocalScheme = "kelmo-res";

// Lowered host name -> folder (the program's path form).
using LocalHosts = std::map<std::string, std::u16string>;

// "https://host/x" of a mapped host as the scheme's URI; nullopt for any
// other URI.
std::optional<std::string> ToLocalUri(const std::string& uri, const LocalHosts& hosts);
// The scheme's URIs as "https://"; any other URI as it is.
std::string ToShownUri(const std::string& uri);

// Registers the scheme on the context; `hostsOf` gives the mapping of the
// view a request comes from (null for an unknown view).
void RegisterLocalScheme(WebKitWebContext* context,
                         std::function<const LocalHosts*(WebKitWebView*)> hostsOf);

}  // namespace WebViewHelper
