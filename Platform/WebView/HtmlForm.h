// The first form of an HTML document, as a page agent fills it in.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace Platform::WebView {

struct HtmlForm {
  std::string action;  // as written ("" for the page itself)
  std::string method = "GET";  // upper case
  std::map<std::string, std::string> fields;  // named inputs with their values (entities decoded)
};

// nullopt when the document has no <form>.
std::optional<HtmlForm> FindFirstForm(const std::string& html);

// "a=1&b=x%20y" (application/x-www-form-urlencoded, space as "+").
std::string EncodeFormFields(const std::map<std::string, std::string>& fields);

// The URL a reference in a page at `base` leads to (absolute, or
// "/path", "?query", or relative to the base's folder).
std::string ResolveUrl(const std::string& base, const std::string& reference);

}  // namespace Platform::WebView
