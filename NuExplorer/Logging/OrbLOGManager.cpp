/*
 * Builds a JSON usage event and posts it over HTTPS to the analytics collector. Init fills the
 * fields that events share when the manager is constructed. SubmitEvent then queues a job on the
 * single pool thread, and the job runs SendORBLOGEventImpl, which fills the template, sends the
 * request and judges the HTTP status. The time of the first run is shared state: Init records it
 * in the registry, and the first send that gets as far as building a body picks it up from there
 * for later events.
 */
#include "NuExplorer/Logging/OrbLOGManager.h"

#include <chrono>

#include "NuCommon/DriveKind.h"
#include "NuCommon/HostTable.h"
#include "NuCommon/ProductFolders.h"
#include "NuExplorer/KelmoDrive/KelmoDriveDataProvider.h"
#include "NuCommon/ProductRegistryKey.h"
#include "OrbCommon/DeviceIdentity.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/OsVersion.h"
#include "OrbCommon/Registry.h"
#include "OrbNetwork/NetworkManager.h"
#include "OrbNetwork/HTTPSession.h"
#include "OrbNetwork/SessionResult.h"
#include "Platform/Shell/Guid.h"
#include "Platform/Win32/SystemLocale.h"
#include "Platform/Window/Backend.h"

namespace {

// The placeholders are filled by position, so their order and types must match the arguments of
// body.Format in SendORBLOGEventImpl. The two times and init_ts stand without quotes and must
// receive numbers; the "-1" of a first run fits as well.
constexpr char kBodyTemplate[] = R"({
  "corp": "tavvocloud",
  "svc": "kelmo",
  "location": "%s",
  "send_ts": %lld,
  "tool": { "name": "custom", "ver": "1.0.0" },
  "usr": { "ni": "%s" },
  "env": {
    "device_model": "x64",
    "init_ts": %s,
    "platform_type": "desktop",
    "app_ver": "%s",
    "os_ver": "%s",
    "network_type": "etc",
    "timezone": "%s",
    "os_type": "windows",
    "app_id": "%s",
    "device_sr": "%s",
    "device_locale": "%s",
    "device_type": "desktop"
  },
  "evts": [ {
    "orblog_id": "%s",
    "type": "action",
    "evt_ts": %lld,
    "screen_name": "%s",
    "act_cat": "%s",
    "act_act": "%s"
  } ]
})";

constexpr char16_t kMachineProductKey[] = u"SOFTWARE\\Tavvo Cloud\\Tavvo Kelmo Drive";
constexpr char kEventPath[] = "/orblog/api/v1/tavvokelmo.exp.win/event";

long long NowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Returns a new GUID as uppercase hex in the usual 8-4-4-4-12 grouping without braces, or an empty
// string when none can be created.
CStringA NewEventId() {
  GUID guid{};
  if (CoCreateGuid(&guid) != S_OK) return {};
  unsigned long long node = 0;
  // The last six bytes of Data4 become one 48-bit number, first byte highest: 03 04 05 06 07 08
  // prints as 030405060708. The first two bytes form the fourth group.
  for (int i = 2; i < 8; ++i) node = (node << 8) | guid.Data4[i];
  CStringA text;
  text.Format("%08lX-%04X-%04X-%04X-%012llX", static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3,
              (guid.Data4[0] << 8) | guid.Data4[1], node);
  return text;
}

CStringA ReadDeviceLocale() {
  WCHAR name[LOCALE_NAME_MAX_LENGTH] = {};
  // A result of 0 means failure and gives an empty locale. Otherwise a name such as "en-US" is
  // returned as "en_US".
  if (GetSystemDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) == 0) return {};
  CString locale(name);
  locale.Replace(u"-", u"_");
  return CStringA(locale);
}

}  // namespace

CStringA MinifyJsonTemplate(const char* text) {
  CStringA out;
  bool inString = false;
  int backslashes = 0;
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    // The count must still be that of the backslashes directly before this character, so it is
    // updated after this test. In "x\" y" the inner quote follows one backslash and the string
    // goes on, keeping its blank; after two backslashes the quote closes the string.
    if (c == '"' && backslashes % 2 == 0) inString = !inString;
    backslashes = c == '\\' ? backslashes + 1 : 0;
    if (!inString && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) continue;
    out += c;
  }
  return out;
}

COrbLOGManager& COrbLOGManager::GetInstance() {
  static COrbLOGManager instance;
  return instance;
}

// Init finishes inside the constructor, before a job can be submitted, so the pool thread finds
// the fields filled without a lock. The single thread keeps events in the order of submission.
COrbLOGManager::COrbLOGManager() : m_threadPool(std::make_unique<ThreadPool>(1)) { Init(); }

// Draining here, while the members still exist, matters because queued jobs hold a raw pointer to
// this object.
COrbLOGManager::~COrbLOGManager() { m_threadPool->Drain(); }

void COrbLOGManager::Init() {
  m_bodyTemplate = MinifyJsonTemplate(kBodyTemplate);
  const CString windows = OrbCommon::GetWindowsVersionName();
  // A version name other than these two leaves the field empty, and both the body and the
  // User-Agent then carry an empty version.
  m_osVersion = windows == u"WINDOWS_10" ? "10" : windows == u"WINDOWS_11" ? "11" : "";
  m_appVersion = CStringA(OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, kMachineProductKey, u"version", u"unknown"));
  m_location = "korea_real/korea";
  m_deviceId = CStringA(OrbCommon::GetPCUniqueID(true));
  m_firstRunTime = CStringA(OrbCommon::RegQueryString(HKEY_CURRENT_USER, kProductRegistryKey, u"init", u"-1"));
  // On a first run the time goes to the registry while the member keeps "-1", so that the first
  // event can tell the collector it is the first.
  if (m_firstRunTime == "-1") {
    CString now;
    now.Format(u"%lld", NowMilliseconds());
    OrbCommon::RegWriteString(HKEY_CURRENT_USER, kProductRegistryKey, u"init", now);
  }
  m_timeZone = KelmoDriveDataProvider::GetIANATimezoneID().c_str();
  m_appId = "tavvokelmo.exp.win";
  m_screenSize.Format("%dx%d", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  m_deviceLocale = ReadDeviceLocale();
}

int COrbLOGManager::SubmitEvent(CStringA screenName, CStringA actionCategory, CStringA action) {
  // The strings are captured by value because the job runs after the caller's arguments are gone.
  m_threadPool->Submit([this, screenName, actionCategory, action] {
    SendORBLOGEventImpl(this, screenName, actionCategory, action);
  });
  return 0;
}

bool COrbLOGManager::SendORBLOGEventImpl(COrbLOGManager* manager, CStringA screenName, CStringA actionCategory,
                                         CStringA action) {
  // These checks come before a session is taken from the pool, so an incomplete event or an unset
  // host costs no connection.
  if (screenName.IsEmpty() || actionCategory.IsEmpty() || action.IsEmpty()) return false;
  const CStringA host(NuUtility::GetHost(kAnalyticsCollectorHostKey));
  if (host.IsEmpty()) return false;
  const CStringA url = "https://" + host + kEventPath;

  OrbNetwork::CHTTPNetworkManager& network = OrbNetwork::CHTTPNetworkManager::GetInstance();
  auto* session = static_cast<OrbNetwork::CHTTPSession*>(network.m_pool.GetAvailableSession(url));
  if (!session) return false;
  OrbNetwork::CHTTPSessionResult result;
  // The result lives on this stack frame while the session comes from a pool, so the pointer is
  // set before the request and cleared before returning.
  session->m_pResult = &result;
  session->SetURL(url);

  CStringA userAgent;
  userAgent.Format("OrbApps (Windows %s; Microsoft x86_64; tavvo_test; %s)", manager->m_osVersion.GetString(),
                   manager->m_appVersion.GetString());
  session->AddHeaderA("User-Agent", userAgent);
  session->AddHeaderA("Content-Type", "application/json; charset=UTF-8");
  // No session cookie: the collector does not belong to the drive service.

  const long long now = NowMilliseconds();
  CStringA body;
  // One reading of the clock serves both send_ts and evt_ts. The temporary event id lives until
  // this statement ends, long enough for Format to read it.
  body.Format(manager->m_bodyTemplate.GetString(), manager->m_location.GetString(), now,
              manager->m_deviceId.GetString(), manager->m_firstRunTime.GetString(),
              manager->m_appVersion.GetString(), manager->m_osVersion.GetString(), manager->m_timeZone.GetString(),
              manager->m_appId.GetString(), manager->m_screenSize.GetString(),
              manager->m_deviceLocale.GetString(), NewEventId().GetString(), now, screenName.GetString(),
              actionCategory.GetString(), action.GetString());
  // Done after the body is built, so this event still carries "-1" and the next one the recorded
  // time. If the registry has no value, the member stays "-1" and the next send tries again.
  if (manager->m_firstRunTime == "-1")
    manager->m_firstRunTime =
        CStringA(OrbCommon::RegQueryString(HKEY_CURRENT_USER, kProductRegistryKey, u"init", u"-1"));

  session->SetPostBody(body.GetString(), body.GetLength());
  const DWORD flags = OrbNetwork::CHTTPNetworkManager::Request(session);
  bool succeeded = false;
  if (flags != 0) {
    // Constructed whether or not logging is on, because the notice to the main window must not
    // depend on the log.
    const NuUtility::RequestErrorFlags notice(static_cast<std::int32_t>(flags));
    if (OrbCommon::g_logOutputFlags) {
      // Only the exact value 0x8 with the network down counts as offline and is logged as a
      // warning. The same flag with the network up, or combined with another flag, is logged as an
      // error.
      const bool offline = flags == 0x8 && !NuUtility::NetworkAvailable();
      OrbCommon::WriteLog(offline ? u"Warn" : u"Error", u"NetworkManager Request Error: %d", static_cast<int>(flags));
    }
  } else {
    const DWORD status = result.Wait(-1);
    // Any 2xx counts, so 204 succeeds and 500 fails. A failed event is not queued again.
    succeeded = status >= 200 && status <= 299;
    if (!succeeded && OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"Error", u"HTTP Response Code: %d, %s in %s %d", static_cast<int>(status),
                          u"COrbLOGManager::SendORBLOGEventImpl", CString(__FILE__).GetString(), __LINE__);
  }
  session->m_pResult = nullptr;
  return succeeded;
}
