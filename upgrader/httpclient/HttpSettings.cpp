/*
 * Holds the one settings object, filled with the default cookie file name and the trusted hosts on
 * the first GetHttpSettings call.
 */
#include "upgrader/httpclient/HttpSettings.h"

#include "upgrader/ConstantTables.h"

HttpSettings& GetHttpSettings() {
  static HttpSettings settings = [] {
    HttpSettings initial;
    initial.cookieFile = kDefaultCookieFileName;
    initial.trustedHostSuffixes = TrustedHostSuffixes();
    return initial;
  }();
  return settings;
}

void SetHttpUserAgent(const std::string& userAgent) { GetHttpSettings().userAgent = userAgent; }

std::string GetHttpUserAgent() { return GetHttpSettings().userAgent; }
