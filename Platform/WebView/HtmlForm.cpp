/*
 * Finds the first form of an HTML text with regular expressions, writes fields as a urlencoded
 * string, and turns a page's reference into a full URL. FindFirstForm reads each tag through
 * Attributes, which lower-cases the names and decodes entities in the values, so a lookup such as
 * "action" works however the page capitalises it. EncodeFormFields takes a map of the kind
 * FindFirstForm fills, while ResolveUrl works on its own.
 */
#include "Platform/WebView/HtmlForm.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <regex>

namespace Platform::WebView {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Works in one pass and doesn't look again at what it wrote: "&amp;lt;" becomes "&lt;", not "<".
// An entity that isn't in the table is copied as it stands.
std::string DecodeEntities(const std::string& text) {
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&#x27;", "'"}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&')
      for (const auto& [entity, value] : kEntities)
        if (text.compare(i, std::strlen(entity), entity) == 0) {
          out += value;
          i += std::strlen(entity);
          replaced = true;
          break;
        }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The attributes of one tag's text (between the name and ">").
std::map<std::string, std::string> Attributes(const std::string& tag) {
  static const std::regex kAttribute(R"re(([A-Za-z_:][-A-Za-z0-9_:.]*)\s*(?:=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))?)re");
  std::map<std::string, std::string> out;
  for (std::sregex_iterator it(tag.begin(), tag.end(), kAttribute), end; it != end; ++it) {
    const auto& m = *it;
    // Groups 2, 3 and 4 are the double-quoted, single-quoted and bare value. An attribute without
    // a value matches none of them and gets "", the str() of an unmatched group.
    const std::string value = m[2].matched ? m[2].str() : m[3].matched ? m[3].str() : m[4].str();
    // emplace keeps the first of two attributes with the same name.
    out.emplace(Lower(m[1].str()), DecodeEntities(value));
  }
  return out;
}

}  // namespace

std::optional<HtmlForm> FindFirstForm(const std::string& html) {
  static const std::regex kForm(R"re(<form\b([^>]*)>)re", std::regex::icase);
  static const std::regex kFormEnd(R"re(</form\s*>)re", std::regex::icase);
  static const std::regex kInput(R"re(<(input|textarea|select)\b([^>]*)>)re", std::regex::icase);
  std::smatch form;
  if (!std::regex_search(html, form, kForm)) return std::nullopt;
  HtmlForm out;
  const auto attributes = Attributes(form[1].str());
  if (auto it = attributes.find("action"); it != attributes.end()) out.action = it->second;
  if (auto it = attributes.find("method"); it != attributes.end() && Lower(it->second) == "post") out.method = "POST";
  const std::string rest = form.suffix().str();
  std::smatch end;
  // Without a closing tag the form runs to the end of the document.
  const std::string body = std::regex_search(rest, end, kFormEnd) ? rest.substr(0, end.position(0)) : rest;
  for (std::sregex_iterator it(body.begin(), body.end(), kInput), stop; it != stop; ++it) {
    const auto input = Attributes((*it)[2].str());
    const auto name = input.find("name");
    if (name == input.end() || name->second.empty()) continue;
    const auto type = input.find("type");
    if (type != input.end() && (Lower(type->second) == "submit" || Lower(type->second) == "button")) continue;
    const auto value = input.find("value");
    // Of inputs that share a name, the last one's value stays.
    out.fields[name->second] = value == input.end() ? "" : value->second;
  }
  return out;
}

std::string EncodeFormFields(const std::map<std::string, std::string>& fields) {
  auto encode = [](const std::string& text) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        // c is unsigned, so a byte above 127 still gives an index from 8 to 15: 0xE9 becomes
        // "%E9".
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    return out;
  };
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += encode(name) + "=" + encode(value);
  }
  return out;
}

std::string ResolveUrl(const std::string& base, const std::string& reference) {
  if (reference.find("://") != std::string::npos || reference.rfind("about:", 0) == 0) return reference;
  const auto schemeEnd = base.find("://");
  if (schemeEnd == std::string::npos) return reference;
  const auto pathStart = base.find('/', schemeEnd + 3);
  const std::string origin = pathStart == std::string::npos ? base : base.substr(0, pathStart);
  std::string path = pathStart == std::string::npos ? "/" : base.substr(pathStart);
  path = path.substr(0, path.find_first_of("?#"));
  if (reference.empty()) return base.substr(0, base.find('#'));
  if (reference.rfind("//", 0) == 0) return base.substr(0, schemeEnd + 1) + reference;
  if (reference[0] == '/') return origin + reference;
  if (reference[0] == '?') return origin + path + reference;
  return origin + path.substr(0, path.rfind('/') + 1) + reference;
}

}  // namespace Platform::WebView
