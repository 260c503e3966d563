/*
 * Composes the addresses of the login pages, the local first and SSO pages, the guest login and
 * the help and policy pages from the shared SdkConfiguration. GetLoginUrl picks a builder by login
 * kind; the builders it calls start from BuildLoginPageUrl, and those taking a typed id append it
 * through PrepareLoginId. The Open functions hand a finished address to OpenInBrowser and return
 * its answer.
 */
#include "loginsdk/LoginAddresses.h"

#include <json/value.h>

#include "webview/JsonText.h"
#include "loginsdk/LocalFiles.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/SdkSettings.h"
#include "loginsdk/TextUtil.h"
#include "loginsdk/UtilFormat.h"

namespace LoginSDK {
namespace {

std::u16string LoginLanguageCode(int32_t language) {
  switch (language) {
    case 1: return u"ko_KR";
    case 2: return u"zh_CN";
    case 3: return u"zh_TW";
    case 4: return u"ja_JP";
    default: return u"en_US";
  }
}

std::u16string EncodedMacObject() {
  Json::Value object(Json::objectValue);
  object["macAddress"] = SdkConfiguration::GetInstance().GetMacList();
  std::string text = WriteCompactJson(object);
  text.pop_back();  // the writer's closing LF is not part of the object
  const std::string encoded = UrlEncodeBytes(text);
  // Percent-encoded text is plain ASCII, so each byte widens to one UTF-16 unit.
  return std::u16string(encoded.begin(), encoded.end());
}

// The index is the configured ServiceName; outside 0 to 4 the answer is null, and LocalPageUrl
// then leaves out the route.
const char16_t* FirstPageRoute(int32_t platform) {
  static const char16_t* const routes[] = {u"zolt", u"ribbokelmo", u"tavvokelmo", u"tavvokelmo_gov", u"prenn_gov"};
  return platform >= 0 && platform <= 4 ? routes[platform] : nullptr;
}

std::u16string LocalPageUrl(const char16_t* routePrefix, bool withStyle) {
  const LoginParameters p = SdkConfiguration::GetInstance().Snapshot();
  std::u16string url = u"HTMLPage/index.html";
  // The query is appended after the route and so becomes part of the fragment: platform 1 with the
  // prefix "sso_" gives "HTMLPage/index.html#sso_ribbokelmo?lang=...". Without a route it is an
  // ordinary query.
  if (const char16_t* route = FirstPageRoute(p.ServiceName)) url += u"#" + std::u16string(routePrefix) + route;
  url += u"?lang=" + SdkConfiguration::GetInstance().GetLanguageCode();
  if (withStyle) url += FormatW(u"&wndstyle=%d", p.PopupStyle);
  return url;
}

std::u16string SettingOrDefault(const std::u16string& section, const std::u16string& key,
                                const std::u16string& fallback) {
  const std::u16string value = SdkSettings(SdkConfiguration::GetInstance().GetUserDataFolder()).Get(section, key);
  // A setting that is present but empty also yields the fallback.
  return value.empty() ? fallback : value;
}

}  // namespace

// An unknown or empty mode gives 0, the same as e-mail, so callers cannot tell the two apart.
LoginKind GetLoginKind(const std::u16string& mode) {
  if (mode == u"email" || mode == u"email_sso" || mode == u"email_admin_gov") return 0;
  if (mode == u"phone") return 1;
  if (mode == u"ribboId") return 2;
  if (mode == u"tavvoId") return 3;
  if (mode == u"Guest") return 4;
  return 0;
}

bool CanAutoLogin() {
  const LoginParameters p = SdkConfiguration::GetInstance().Snapshot();
  return p.IsAutoLogin && !p.Cookie.empty();
}

bool IsLastEmailLogin() {
  const LoginParameters p = SdkConfiguration::GetInstance().Snapshot();
  // Narrower than kind 0 of GetLoginKind: "email_sso" and unknown modes do not count here, and the
  // last address must be present.
  return (p.LastLoginMode == u"email" || p.LastLoginMode == u"email_admin_gov") && !p.LastLoginEmail.empty();
}

// Encoding comes last: percent sequences would hide white space and full-width characters from the
// other two steps.
std::u16string PrepareLoginId(const std::u16string& text) { return UrlEncode(ToHalfWidth(TrimWhiteSpace(text))); }

std::u16string BuildLoginPageUrl(const std::u16string& path) {
  SdkConfiguration& config = SdkConfiguration::GetInstance();
  // One snapshot supplies language, time zone and device id, so the three come from the same
  // reading of the configuration.
  const LoginParameters p = config.Snapshot();
  // The query ends in an encoded value, so callers can append further "&name=value" parameters
  // directly.
  return config.GetAuthHost() + path + u"?" + u"language=" + LoginLanguageCode(p.language) + u"&serviceCode=" +
         config.GetServiceCodeOrDefault() + u"&timezone=" + p.timeZone + u"&deviceId=" + p.DeviceId + u"&addInfo=" +
         EncodedMacObject();
}

std::u16string BuildExternalBrowserLoginUrl(const std::u16string& path, const std::u16string& loginParam) {
  SdkConfiguration& config = SdkConfiguration::GetInstance();
  const LoginParameters p = config.Snapshot();
  std::u16string url = config.GetAuthHost() + path + u"?" + u"&language=" + LoginLanguageCode(p.language) +
                       u"&serviceCode=" + config.GetServiceCodeOrDefault() + u"&isExternalBrowser=true" +
                       u"&loginParam=" + PrepareLoginId(loginParam) + u"&timezone=" + p.timeZone + u"&addInfo=" +
                       EncodedMacObject();
  // Platforms 1 to 4 name their application; platform 0 and unknown ones add no appType.
  switch (p.ServiceName) {
    case 1: url += u"&appType=rk_app"; break;
    case 2: url += u"&appType=tk_app"; break;
    case 3: url += u"&appType=gov_tk_app"; break;
    case 4: url += u"&appType=ppp_tk_app"; break;
    default: break;
  }
  return url;
}

std::u16string GetLoginPagePath(LoginKind kind) {
  switch (kind) {
    case 0:
    case 1: return u"/login/device/application";
    case 2: return u"/login/snslogin/ribbo";
    case 3: return u"/login/snslogin/tavvo";
    default: return {};
  }
}

// Kinds 2 and 3 ignore loginId and countryCode, and only the phone kind uses countryCode. Guest,
// kind 4, and unknown kinds give an empty text; the guest address comes from GetGuestLoginUrl
// instead.
std::u16string GetLoginUrl(LoginKind kind, const std::u16string& loginId, const std::u16string& countryCode) {
  switch (kind) {
    case 0: return BuildIdLoginUrl(loginId);
    case 1: return BuildPhoneNumberLoginUrl(loginId, countryCode);
    case 2: return BuildRibboLoginUrl();
    case 3: return BuildTavvoLoginUrl();
    default: return {};
  }
}

std::u16string BuildIdLoginUrl(const std::u16string& loginId) {
  return BuildLoginPageUrl(u"/login/device/application") + u"&loginParam=" + PrepareLoginId(loginId);
}

std::u16string BuildPhoneNumberLoginUrl(const std::u16string& phoneNumber, const std::u16string& countryCode) {
  // The country code is only percent-encoded, without the trimming and half-width mapping the
  // phone number gets.
  return BuildLoginPageUrl(u"/login/device/application") + u"&countryCode=" + UrlEncode(countryCode) +
         u"&loginParam=" + PrepareLoginId(phoneNumber);
}

std::u16string BuildRibboLoginUrl() { return BuildLoginPageUrl(u"/login/snslogin/ribbo"); }

std::u16string BuildTavvoLoginUrl() { return BuildLoginPageUrl(u"/login/snslogin/tavvo"); }

std::u16string GetFirstPageUrl() { return LocalPageUrl(u"", true); }

std::u16string GetSsoWaitPageUrl() { return LocalPageUrl(u"sso_", false); }

std::string GuestValidationDigest(const std::string& prefix, int64_t tenantId, int64_t domainId,
                                  const std::string& resourceId, int64_t instanceCode) {
  // The numbers go in as decimal text without separators: prefix "p", tenant 12, domain 3,
  // resource "r" and instance 4 hash the text "p123r4". Changing the order or format changes the
  // digest.
  return Sha256Hex(prefix + std::to_string(tenantId) + std::to_string(domainId) + resourceId +
                   std::to_string(instanceCode));
}

std::u16string GetGuestLoginUrl() {
  SdkConfiguration& config = SdkConfiguration::GetInstance();
  const GuestParameters guest = config.GetGuestInfo();
  const std::string prefix = Utf16ToUtf8(SdkSettings(config.GetUserDataFolder()).Get(u"Keys", u"GuestValidationPrefix"));
  const std::string resourceId = Utf16ToUtf8(guest.m_resourceId);
  // The domain id appears twice, in the path and in the query. The resource id is percent-encoded
  // for the address, while the digest covers its plain UTF-8 bytes.
  const std::string path = utilbase::Format(
      "/v2/unauthorized-guest/rd/{0}/call/login?tenantId={1}&domainId={2}&hashCode={3}&instance={4}&validation={5}",
      guest.m_nDomainid, guest.m_nTenantid, guest.m_nDomainid, UrlEncodeBytes(resourceId), guest.m_nInstancecode,
      GuestValidationDigest(prefix, guest.m_nTenantid, guest.m_nDomainid, resourceId, guest.m_nInstancecode));
  return config.GetContactHost() + Utf8ToUtf16(path);
}

std::u16string GetFindIdPageUrl() {
  SdkConfiguration& config = SdkConfiguration::GetInstance();
  return config.GetAuthHost() + u"/view/find/id?" + u"accessUrl=" + config.GetCommonHost() + u"/proxy/my";
}

std::u16string GetPrivacyPageUrl() {
  // Platform 1 has its page on a different site and path from the others; either host can be
  // replaced through the "Pages" settings.
  if (SdkConfiguration::GetInstance().Snapshot().ServiceName == 1)
    return u"https://" + SettingOrDefault(u"Pages", u"DocumentationSite", u"docs.kelmo.example") +
           u"/login-first-privacy";
  return u"https://" + SettingOrDefault(u"Pages", u"PolicySite", u"policy.kelmo.example") + u"/policy/infou/infou";
}

std::u16string GetTermsPageUrl() {
  // Splits the platforms between the same two sites as GetPrivacyPageUrl, so a changed site
  // setting affects both pages.
  if (SdkConfiguration::GetInstance().Snapshot().ServiceName == 1)
    return u"https://" + SettingOrDefault(u"Pages", u"DocumentationSite", u"docs.kelmo.example") + u"/login-first-term";
  return u"https://" + SettingOrDefault(u"Pages", u"PolicySite", u"policy.kelmo.example") + u"/policy/terms/kelmo";
}

bool OpenFindIdPage() { return OpenInBrowser(GetFindIdPageUrl()); }

bool OpenPrivacyPage() { return OpenInBrowser(GetPrivacyPageUrl()); }

bool OpenTermsPage() { return OpenInBrowser(GetTermsPageUrl()); }

}  // namespace LoginSDK
