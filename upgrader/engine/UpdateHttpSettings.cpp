/*
 * Copies the run's configuration into the shared HTTP settings and the speed limiter, then
 * initialises the client. CUpdateManager::LoadMetadata calls InitHttpSettings when the client
 * reports that it is not ready, and then tries the load once more. A cookie file that cannot be
 * prepared is logged and does not stop the setup.
 */
#include "Platform/Shell/ShellFolders.h"
#include "Platform/Win32/PrivateFile.h"
#include "upgrader/ConstantTables.h"
#include "upgrader/SystemUtil.h"
#include "upgrader/UpgradeConfig.h"
#include "upgrader/engine/Log.h"
#include "upgrader/engine/UpdateManager.h"
#include "upgrader/httpclient/HttpSettings.h"
#include "upgrader/httpclient/SpeedLimiter.h"

namespace {
constexpr char kUserAgent[] = "KelmoMobile/3.9.0.1 (Windows 10 (10.0 Build 19045);TavvoKelmo)";
}  // namespace

// An empty result means the local data folder could not be found; InitHttpSettings then goes on
// without a cookie file.
std::u16string CUpdateManager::CookieFilePath() {
  WCHAR data[MAX_PATH];
  if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, data) != S_OK) return {};
  return std::u16string(data) + u"\\kelmodrive\\upgrader\\$$" + UpgradeConfig::Instance().brand + u"$$cookie.txt";
}

void CUpdateManager::InitHttpSettings() {
  const UpgradeConfig& config = UpgradeConfig::Instance();
  HttpSettings& settings = GetHttpSettings();
  m_httpClient.downloadNotifier = m_notifier;
  settings.userAgent = kUserAgent;

  // The jar holds the service's cookies: a private file in a private folder,
  // never one in the current folder.
  const std::u16string cookieFile = CookieFilePath();
  if (!cookieFile.empty() && Platform::PreparePrivateFile(cookieFile) == ERROR_SUCCESS) {
    settings.cookieFile = WideToUtf8(cookieFile);
  } else {
    LogError("cookie file unavailable: " + WideToUtf8(cookieFile));
    settings.cookieFile.clear();
  }

  // An index outside the table falls back to entry 0: with three entries, 2 picks the last, while
  // 3 and -1 pick the first.
  const std::int32_t lang = config.lang;
  settings.deviceLanguage =
      DeviceLanguageCodes[lang < 0 || static_cast<std::size_t>(lang) >= DeviceLanguageCodes.size() ? 0 : lang];

  if (config.speedLimitKBps > 0) {
    SpeedLimiter::Instance().SetLimitKBps(config.speedLimitKBps);
    LogInfo("Global download speed limiter initialized: " + std::to_string(config.speedLimitKBps) + " KB/s");
  } else {
    // Set explicitly, since the shared limiter may still hold an earlier limit.
    SpeedLimiter::Instance().SetLimitKBps(0);
    LogInfo("Global download speed limiter: disabled (unlimited)");
  }

  const std::string server = WideToUtf8(config.proxyserver);
  // Without a server the proxy settings stay as they were, and a configured user or password is
  // ignored.
  if (!server.empty()) {
    settings.proxy = server;
    settings.proxyUser = WideToUtf8(config.proxyid);
    settings.proxyPassword = WideToUtf8(config.proxypass);
  }
  m_httpClient.Init();
}
