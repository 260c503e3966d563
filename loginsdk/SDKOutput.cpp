/*
 * Turns the host's parameter structures into readable log entries. For each structure a Format
 * function joins name[value] pairs into one text, and the matching Output function passes that
 * text to SDKLog. Small helpers render the values: null text pointers become empty, flags become 1
 * or 0, and fields not meant to be read in plain go through LengthTo100, Masked or MaskOneTimeKey.
 * The choice of helper thus decides what a reader of the log gets to see.
 */
#include "loginsdk/SDKOutput.h"

#include <cstdint>

#include "loginsdk/LogMask.h"
#include "loginsdk/LoginSDKManager.h"
#include "loginsdk/UtilFormat.h"

namespace LoginSDK::SDKOutput {
namespace {

std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }
std::u16string Flag(bool value) { return value ? u"1" : u"0"; }
// The cast makes the argument match %lld, whatever type int64_t stands for.
std::u16string Number(int64_t value) { return FormatW(u"%lld", static_cast<long long>(value)); }
std::u16string Unsigned(uint32_t value) { return FormatW(u"%u", value); }

// Characters of the text, counted no further than 100.
std::u16string LengthTo100(const char16_t* text) {
  // The limit is tested before the character, so reading stops after 100 units even if no
  // terminator was met: "abc" gives 3, null gives 0, a text of 250 gives 100.
  size_t n = 0;
  while (text && n < 100 && text[n]) ++n;
  return Number(static_cast<int64_t>(n));
}

std::u16string Pointer(const void* pointer) {
  // Sixteen digits with leading zeros; the widening cast matches %llX where pointers have 32 bits
  // too.
  return FormatW(u"%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
}

// The address with the value of its "key" query parameter hashed.
std::u16string MaskOneTimeKey(std::u16string address) {
  for (const char16_t* name : {u"?key=", u"&key="}) {
    size_t at = 0;
    while ((at = address.find(name, at)) != std::u16string::npos) {
      // Both names have five characters, so start is the first one of the value. In ?key=abc&x=1
      // the value ends before the & and only abc is replaced; an empty value stays empty.
      const size_t start = at + 5;
      size_t end = address.find_first_of(u"&#", start);
      if (end == std::u16string::npos) end = address.size();
      if (end > start) address.replace(start, end - start, HashText8(address.substr(start, end - start)));
      // The search goes on from start because the hash may differ in length from the value, and
      // end would then no longer fit.
      at = start;
    }
  }
  return address;
}

// An empty text is not hashed, so the log still tells a missing value from a present one.
std::u16string Masked(const char16_t* text) {
  const std::u16string value = Text(text);
  return value.empty() ? value : HashText8(value);
}

}  // namespace

// The five dumps share the tag [SDKOutpu], so one search of the log finds them all. Fields such as
// UserDataFolder and DpiScale are not part of this one.
std::u16string FormatAppInfo(const InitBaseInfo& i) {
  return u"\r\n[SDKOutpu]InitBaseInfo:language[" + Number(i.language) + u"]ServiceName[" + Number(i.ServiceName) +
         u"]ServiceMode[" + Number(i.ServiceMode) + u"]ServiceCode[" + Text(i.ServiceCode) + u"]DeviceId[" +
         Text(i.DeviceId) + u"]macAddresslenth[" + LengthTo100(i.MacAddress) + u"]\nAppVersion[" +
         Text(i.AppVersion) + u"]UserAgent[" + Text(i.UserAgent) + u"]timeZone[" + Text(i.timeZone) +
         u"]ChildWindow[" + Flag(i.ChildWindow) + u"]hParentWnd[" + Pointer(i.hParentWnd) + u"]ShowDevTools[" +
         Flag(i.ShowDevTools) + u"]\nIconPath[" + Text(i.IconPath) + u"]WriteLogSelf[" + Flag(i.WriteLogSelf) +
         u"]UseSysDpi[" + Flag(i.UseSysDpi) + u"]uButtonColor[" + Unsigned(i.uButtonColor) + u"]bShowTitle[" +
         Flag(i.bShowTitle) + u"]\nWindowTitle[" + Text(i.WindowTitle) + u"]IsLayerStyle[" + Flag(i.IsLayerStyle) +
         u"]ShowKeepLogin[" + Flag(i.ShowKeepLogin) + u"]ShowTerms[" + Flag(i.ShowTerms) + u"]\r\n\r\n";
}

std::u16string FormatGuestLoginInfo(const GuestLoginInfo& i) {
  return u"\r\n[SDKOutpu]GuestLoginInfo:m_resourceId[" + Text(i.m_resourceId) + u"]m_nTenantid[" +
         Number(i.m_nTenantid) + u"]m_nCategory[" + Number(i.m_nCategory) + u"]m_nDomainid[" + Number(i.m_nDomainid) +
         u"]m_nInstancecode[" + Number(i.m_nInstancecode) + u"]\nm_strUrl[" + Text(i.m_strUrl) + u"]\r\n\r\n";
}

std::u16string FormatLastLoginInfo(const LastSuccessInfo& i) {
  // The cookie is counted in full, unlike the lengths that stop at 100.
  const size_t cookieLength = Text(i.Cookie).size();
  return u"\r\n[SDKOutpu]LastSuccessInfo:LastLoginEmailLength[" + LengthTo100(i.LastLoginEmail) +
         u"]LastLoginPhoneNumberLength[" + LengthTo100(i.LastLoginPhoneNumber) + u"]LastLoginCountryNumberlength[" +
         LengthTo100(i.LastLoginCountryNumber) + u"]LastLoginMode[" + Text(i.LastLoginMode) +
         u"]\nKelmoLoginIDList[" + Text(i.KelmoLoginIDList) + u"]IsAutoLogin[" + Flag(i.IsAutoLogin) +
         u"]Cookie length[" + Number(static_cast<int64_t>(cookieLength)) + u"]userIdNo[" + Masked(i.userIdNo) +
         u"]domainID[" + Text(i.domainID) + u"]\r\n";
}

std::u16string FormatNetInfo(const NetInfo& i) {
  // The brackets after strPassword are fixed text: the field is not read, so the entry does not
  // even tell whether a password was given.
  return u"\r\n[SDKOutpu]NetInfo:bUseSocks5Proxy[" + Flag(i.bUseSocks5Proxy) + u"]bUseHttpProxy[" +
         Flag(i.bUseHttpProxy) + u"]strHost[" + Text(i.strHost) + u"]strPort[" + Text(i.strPort) + u"]strUserName[" +
         Text(i.strUserName) + u"]strPassword[]iNetTimeOut[" + Number(i.iNetTimeOut) + u"]iNetConnectTimeOut[" +
         Number(i.iNetConnectTimeOut) + u"]\r\n\r\n";
}

std::u16string FormatSSOLoginInfo(const SSOLoginInfo& i) {
  return u"\r\n[SDKOutpu]SSOLoginInfo:strRedirecturl[" + MaskOneTimeKey(Text(i.strRedirecturl)) + u"]\r\n\r\n";
}

// The text is built in full before SDKLog is entered, whatever SDKLog then does with it.
void OutputAppInfo(const InitBaseInfo& info) { Lumora::SDKLog(SUNVEY_LOG_INFO, FormatAppInfo(info)); }
void OutputGuestLoginInfo(const GuestLoginInfo& info) { Lumora::SDKLog(SUNVEY_LOG_INFO, FormatGuestLoginInfo(info)); }
void OutputLastLoginInfo(const LastSuccessInfo& info) { Lumora::SDKLog(SUNVEY_LOG_INFO, FormatLastLoginInfo(info)); }
void OutputNetInfo(const NetInfo& info) { Lumora::SDKLog(SUNVEY_LOG_INFO, FormatNetInfo(info)); }
void OutputSSOLoginInfo(const SSOLoginInfo& info) { Lumora::SDKLog(SUNVEY_LOG_INFO, FormatSSOLoginInfo(info)); }

}  // namespace LoginSDK::SDKOutput
