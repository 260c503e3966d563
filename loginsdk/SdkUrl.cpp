/*
 * Cuts an address into its parts by position and puts it together again. Parse leaves the query as
 * raw text, so ParseQuery must run before GetParam or Compose can see its parameters. Compose
 * builds from the map and not from the query text, so changes made by SetParam show up there while
 * query itself stays as parsed.
 */
#include "loginsdk/SdkUrl.h"

#include "loginsdk/TextUtil.h"

namespace LoginSDK {

SdkUrl SdkUrl::Parse(const std::u16string& address) {
  SdkUrl url;
  const size_t queryStart = address.find(u'?');
  const size_t authorityLimit = queryStart == std::u16string::npos ? address.size() : queryStart;
  if (queryStart != std::u16string::npos) url.query = address.substr(queryStart);

  size_t authorityStart = 0;
  const size_t colon = address.find(u':');
  if (colon != std::u16string::npos && address.compare(colon, 3, u"://") == 0 && colon + 3 < address.size()) {
    url.scheme = address.substr(0, colon);
    authorityStart = colon + 3;
  }
  size_t authorityEnd = authorityLimit;
  const size_t slash = address.find(u'/', authorityStart);
  if (slash != std::u16string::npos && slash < authorityLimit) {
    url.path = address.substr(slash, authorityLimit - slash);
    authorityEnd = slash;
  }
  if (authorityStart > authorityEnd) authorityStart = authorityEnd;  // a "?" inside "://…"
  const std::u16string authority = address.substr(authorityStart, authorityEnd - authorityStart);
  const size_t portColon = authority.find(u':');
  url.host = authority.substr(0, portColon);
  if (portColon != std::u16string::npos) url.port = authority.substr(portColon + 1);
  return url;
}

void SdkUrl::ParseQuery() {
  std::u16string text = query;
  if (!text.empty() && text[0] == u'?') text.erase(0, 1);
  for (const std::u16string& piece : SplitByChar(text, u'&')) {
    const auto parts = SplitByChar(piece, u'=');
    if (parts.size() == 2) params[parts[0]] = parts[1];
  }
}

std::u16string SdkUrl::GetParam(const std::u16string& key) const {
  const auto it = params.find(key);
  // A missing key and a key with an empty value give the same answer.
  return it == params.end() ? std::u16string() : it->second;
}

void SdkUrl::SetParam(const std::u16string& key, const std::u16string& value) { params[key] = value; }

std::u16string SdkUrl::Compose() const {
  std::u16string out = scheme + u"://" + host;
  if (!port.empty()) out += u":" + port;
  out += path + u"?";
  bool first = true;
  for (const auto& [key, value] : params) {
    if (!first) out += u'&';
    out += key + u"=" + value;
    first = false;
  }
  return out;
}

}  // namespace LoginSDK
