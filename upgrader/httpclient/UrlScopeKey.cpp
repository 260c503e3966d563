#include "upgrader/httpclient/UrlScopeKey.h"

#include <vector>

#include "upgrader/StringUtil.h"

std::string UrlScopeKey(const std::string& url, bool withScheme, int pathLevels) {
  if (url.empty()) return {};
  const std::size_t end = url.size();
  const std::size_t q = url.find('?') == std::string::npos ? end : url.find('?');
  std::string key;
  std::size_t hostStart = 0;
  const std::size_t c = url.find(':');
  // Needs at least one character after "://"; otherwise the text is read as having no scheme.
  if (c != std::string::npos && end - c >= 4 && url.compare(c, 3, "://") == 0) {
    hostStart = c + 3;
    if (withScheme) key = url.substr(0, c) + "://";
  }
  std::size_t s = url.find('/', hostStart);
  if (s == std::string::npos) s = end;
  const std::size_t hostEnd = s != end ? s : q;
  std::size_t p = url.find(':', hostStart);
  // A colon past the host belongs to the path or query and is no port.
  if (p != std::string::npos && p >= hostEnd) p = std::string::npos;
  key += url.substr(hostStart, (p != std::string::npos ? p : hostEnd) - hostStart);
  if (p != std::string::npos) key += ":" + url.substr(p + 1, (s != end ? s : q) - p - 1);
  if (pathLevels < 0) {
    const std::vector<std::string> pieces = StringUtil::Split(key, ".", false);
    if (pieces.size() >= 2) key = pieces[pieces.size() - 2] + "." + pieces.back();
  } else {
    for (int level = 0; level < pathLevels && s != end; ++level) {
      const std::size_t n = url.find('/', s + 1);
      // The last segment ends at the query, so "/b?x=1" adds only "/b".
      key += url.substr(s, (n != std::string::npos ? n : q) - s);
      s = n == std::string::npos ? end : n;
    }
  }
  return StringUtil::ToLower(key);
}
