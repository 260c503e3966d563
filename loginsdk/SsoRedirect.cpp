/*
 * Turns a redirect text into an address to load: it is decoded and parsed, its origin checked, and
 * then its key swapped for a keyed digest. The outcome starts as Refused and changes only after
 * the origin check, so a refused result comes back with an empty address. MaskSsoKey works on its
 * own, on a plain address text.
 */
#include "loginsdk/SsoRedirect.h"

#include "loginsdk/LogMask.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/SdkSettings.h"
#include "loginsdk/SdkUrl.h"
#include "loginsdk/TextUtil.h"

namespace LoginSDK {
namespace {

bool SameOrigin(const std::u16string& a, const std::u16string& b) {
  // The sizes must match, so a host that merely begins with the configured one is not equal to it.
  // An empty configured host fails here too.
  if (a.empty() || a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool IsLoginServer(const SdkUrl& url) {
  if (url.scheme != u"https") return false;
  // The server mode's hosts are origins: "https://" host [":" port].
  const std::u16string origin = u"https://" + (url.port.empty() ? url.host : url.host + u":" + url.port);
  const SdkConfiguration& configuration = SdkConfiguration::GetInstance();
  return SameOrigin(origin, configuration.GetAuthHost()) || SameOrigin(origin, configuration.GetLoginHost());
}

}  // namespace

SsoRedirect SignSsoRedirect(const std::u16string& redirect) {
  SsoRedirect result;
  SdkUrl url = SdkUrl::Parse(UrlDecode(redirect));
  if (!IsLoginServer(url)) return result;
  url.ParseQuery();
  const std::u16string key = url.GetParam(u"key");
  // An absent and an empty key look the same here, and both go on to be digested.
  result.outcome = key.empty() ? SsoRedirect::Outcome::KeyMissing : SsoRedirect::Outcome::Signed;
  const std::string secret =
      Utf16ToUtf8(SdkSettings(SdkConfiguration::GetInstance().GetUserDataFolder()).Get(u"Keys", u"SsoHmacKey"));
  url.SetParam(u"key", Utf8ToUtf16(HmacSha256Base64(Utf16ToUtf8(key), secret)));
  result.address = url.Compose();
  return result;
}

// In "/?monkey=1&key=abc" the first "key=" follows an "n", so it is copied as it is; the second
// follows "&", so "abc" is replaced by its hash.
std::u16string MaskSsoKey(const std::u16string& address) {
  std::u16string masked;
  size_t at = 0;
  while (at < address.size()) {
    size_t found = address.find(u"key=", at);
    if (found == std::u16string::npos) break;
    const bool starts = found > 0 && (address[found - 1] == u'?' || address[found - 1] == u'&');
    size_t end = address.find(u'&', found);
    if (end == std::u16string::npos) end = address.size();
    if (!starts) {
      masked += address.substr(at, found + 4 - at);
      at = found + 4;
      continue;
    }
    masked += address.substr(at, found + 4 - at);
    masked += HashText8(address.substr(found + 4, end - found - 4));
    // Stops on the "&", which the next piece copies.
    at = end;
  }
  masked += address.substr(at);
  return masked;
}

}  // namespace LoginSDK
