/*
 * Turns a URL path into a file path under a folder by splitting it at "/", decoding each segment
 * on its own and joining the results with "\". Splitting comes before decoding, so an escaped
 * slash doesn't act as a separator; DecodeSegment refuses it, and one refused segment refuses the
 * whole path.
 */
#include "Platform/WebView/VirtualHost.h"

#include "Platform/Text/CodePage.h"

namespace Platform::WebView {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One segment, percent-decoded; nullopt for anything that could climb out
// of the folder or name another one.
std::optional<std::string> DecodeSegment(const std::string& segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    char c = segment[i];
    if (c == '%') {
      // Both digits must lie inside the segment: in "a%41" i is 1 and i + 2 is 3, the last index,
      // while "a%4" is refused.
      if (i + 2 >= segment.size()) return std::nullopt;
      const int high = HexValue(segment[i + 1]);
      const int low = HexValue(segment[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      if (c == '%') return std::nullopt;  // a doubled escape
      i += 2;
    }
    if (c == '\\' || c == ':' || c == '\0' || c == '/') return std::nullopt;
    out.push_back(c);
  }
  // Tested on the decoded text, so "%2e%2e" is caught as well as "..".
  if (out == "." || out == "..") return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::u16string> MapVirtualHostPath(const std::u16string& folder, const std::string& urlPath) {
  if (urlPath.empty() || urlPath.front() != '/') return std::nullopt;
  std::u16string file = folder;
  if (file.empty() || file.back() != u'\\') file.push_back(u'\\');
  bool any = false;
  std::size_t start = 1;
  while (start <= urlPath.size()) {
    std::size_t end = urlPath.find('/', start);
    if (end == std::string::npos) end = urlPath.size();
    const std::string segment = urlPath.substr(start, end - start);
    start = end + 1;
    if (segment.empty()) continue;
    std::optional<std::string> decoded = DecodeSegment(segment);
    if (!decoded) return std::nullopt;
    if (any) file.push_back(u'\\');
    file += Platform::Utf8ToUtf16(*decoded);
    any = true;
  }
  // A path of slashes alone names no file.
  if (!any) return std::nullopt;
  return file;
}

}  // namespace Platform::WebView
