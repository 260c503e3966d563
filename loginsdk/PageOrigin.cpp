/*
 * Reduces addresses to their origin and compares origins, so a page is recognised by scheme, host
 * and port while path and query play no part. An address without scheme or host has the empty
 * origin, which matches nothing.
 */
#include "loginsdk/PageOrigin.h"

#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/SdkUrl.h"

namespace LoginSDK {
namespace {

bool EqualIgnoringCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace

std::u16string OriginOf(const std::u16string& address) {
  const SdkUrl url = SdkUrl::Parse(address);
  if (url.scheme.empty() || url.host.empty()) return {};
  return url.scheme + u"://" + url.host + (url.port.empty() ? u"" : u":" + url.port);
}

bool IsOnOrigin(const std::u16string& address, const std::u16string& origin) {
  const std::u16string own = OriginOf(address);
  // Whole origins are compared, not prefixes: one on "host" does not match one on "host.other",
  // and a port must be equal too.
  return !own.empty() && !origin.empty() && EqualIgnoringCase(own.substr(0, 8), u"https://") &&
         EqualIgnoringCase(own, origin);
}

bool IsLocalPageSource(const std::u16string& source) {
  const std::u16string host = SdkConfiguration::GetInstance().GetLocalPageHost();
  return !host.empty() && IsOnOrigin(source, u"https://" + host);
}

}  // namespace LoginSDK
