// The upgrader's fixed tables: the trusted host-name suffixes, the device
// language codes and the default cookie-file name.
#pragma once

#include <array>
#include <string>
#include <vector>

// The host-name suffixes of the service's own domains, decided once, on
// first use, and never changed afterwards (see LoadTrustedHostSuffixes).
const std::vector<std::string>& TrustedHostSuffixes();

// The machine setting HKEY_LOCAL_MACHINE "SOFTWARE\Policies\Tavvo Cloud\Upgrader",
// value "TrustedHostSuffixes": a REG_MULTI_SZ of one suffix per string (a
// REG_SZ holds one), written only by root. Empty strings are skipped; a
// value that is absent or of another type gives the built-in list.
std::vector<std::string> LoadTrustedHostSuffixes();

// The languages of the "Device-Language" header, by the configured index.
inline constexpr std::array<const char*, 5> DeviceLanguageCodes = {"en_US", "ko_KR", "zh_CN", "zh_TW", "ja_JP"};

// The cookie-file setting until the update manager sets its own.
inline constexpr char kDefaultCookieFileName[] = "cookie.txt";
