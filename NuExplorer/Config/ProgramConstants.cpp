/*
 * Holds the main program's fixed tables and texts and the small lookups over them. Lookups do not
 * fail: an unknown proxy kind or name falls back to kind 0, and an index outside a login table
 * gives an empty string.
 */
#include "NuExplorer/Config/ProgramConstants.h"

#include <array>

namespace {

constexpr std::array<const char16_t*, 5> kLoginPageIds = {u"orbcs", u"ribbokelmo", u"tavvokelmo", u"tavvokelmo_gov",
                                                          u"vmx_gov"};
// In the same order as kLoginPageIds, because one service type indexes both tables: type 2 gives
// "tavvokelmo" there and "sso_tavvokelmo" here. A new type needs an entry at the same place in
// each.
constexpr std::array<const char16_t*, 5> kSsoLoginPageIds = {u"sso_orbcs", u"sso_ribbokelmo", u"sso_tavvokelmo",
                                                             u"sso_tavvokelmo_gov", u"sso_vmx_gov"};
constexpr std::array<const char16_t*, 5> kLoginLanguageCodes = {u"en_US", u"ko_KR", u"zh_CN", u"zh_TW", u"ja_JP"};

// Tests for a negative index before the cast, which would otherwise turn -1 into a huge unsigned
// value. With five entries, 4 gives the last and 5 an empty string.
template <std::size_t N>
CString At(const std::array<const char16_t*, N>& table, int index) {
  return index >= 0 && static_cast<std::size_t>(index) < N ? CString(table[static_cast<std::size_t>(index)])
                                                           : CString();
}

}  // namespace

const std::map<int, std::string>& ProxyKindNames() {
  static const std::map<int, std::string> names = {{0, "HTTP/HTTPS"}, {1, "SOCKS"}};
  return names;
}

std::string GetProxyKindName(int kind) {
  const auto& names = ProxyKindNames();
  auto it = names.find(kind);
  // The fallback relies on the table having an entry 0; at() would throw without it.
  return it != names.end() ? it->second : names.at(0);
}

int GetProxyKindByName(const std::string& name) {
  for (const auto& [kind, text] : ProxyKindNames())
    if (text == name) return kind;
  return 0;
}

const std::set<CString>& QuietNotFoundOperations() {
  // The texts must match the operation names exactly as callers spell them, class prefix included.
  static const std::set<CString> operations = {CString(u"KelmoDriveServerManager::ConvertPathToID"),
                                               CString(u"KelmoDriveServerManager::LookupSingleItem")};
  return operations;
}

// These CString constants are built during static initialisation, so static initialisers in other
// source files must not depend on them.
const CString DialogFontFace(u"Pretendard");
const CString ControlFontFace(u"Pretendard");
const CString FallbackFontFace(u"맑은 고딕");

const CString LoginLocalPage(u"HTMLPage/index.html");
CString LoginPageId(int serviceType) { return At(kLoginPageIds, serviceType); }
CString SsoLoginPageId(int serviceType) { return At(kSsoLoginPageIds, serviceType); }
// A printf-style format with three string arguments in this order: domain, device id, language.
const char* const DomainVerifyPath = "authapi/v2/domains/%s/verify?deviceId=%s&language=%s";
const char* const StatisticsHistoryPath = "v2/statistics/app/history";
CString LoginLanguageCode(int index) { return At(kLoginLanguageCodes, index); }
const char* const Base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
