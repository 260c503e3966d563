/*
 * Resolves a mode text, a service code and a region code into the full host names the URL builders
 * use, and names the sync databases per environment. Initialize looks up the three parts first,
 * then joins their prefixes with the hosts from the host table. GetInstance does this under a lock
 * for the whole process and hands out one shared object, which callers read without the lock;
 * after ResetServerMode the next call builds it again.
 */
#include "NuCommon/KelmoDriveServerMode.h"

#include <atomic>
#include <mutex>

#include "NuCommon/ApplicationIni.h"
#include "NuCommon/HostTable.h"
#include "NuCommon/ProductFolders.h"
#include "Platform/Text/CodePage.h"

namespace NuUtility {
namespace {

// The service code, its id and the host-table prefix of its hosts.
struct ServiceRow {
  std::int32_t id;
  const char16_t* code;
  const char16_t* hostKey;
};

// The first row doubles as the fallback of FindServiceHostSet, so it has to stay first.
constexpr ServiceRow kServices[] = {
    {2, u"orbcs", u"ORBCS"},
    {1, u"tk", u"TK"},
    {0, u"rk", u"TK"},  // the global deployment's hosts
    {3, u"kor", u"KOR"},
};

ServiceHostSet MakeServiceHostSet(const ServiceRow& row) {
  // Prefix and suffix join into a table key: the rows "tk" and "rk" both read "TK_API", "TK_AUTH"
  // and so on.
  const CString key = row.hostKey;
  return {row.id,
          row.code,
          GetHost(key + HostKeys::kApi),
          GetHost(key + HostKeys::kAuth),
          GetHost(key + HostKeys::kWeb),
          GetHost(key + HostKeys::kStorage),
          GetHost(key + HostKeys::kContact)};
}

}  // namespace

RegionInfo FindRegionInfo(CString regionCode) {
  static const RegionInfo kRegions[] = {
      {0, u"de0", u"de0-"}, {1, u"jp1", u"jp1-"}, {2, u"jp2", u"jp2-"}, {3, u"kr0", u"kr0-"},
      {4, u"kr1", u"kr1-"}, {5, u"orbcs", u""},   {6, u"kelmo", u""},
  };
  for (const RegionInfo& row : kRegions)
    if (regionCode.CompareNoCase(row.regionCode) == 0) return row;
  return {5, u"orbcs", u""};
}

ServiceHostSet FindServiceHostSet(CString serviceCode) {
  for (const ServiceRow& row : kServices)
    if (serviceCode.CompareNoCase(row.code) == 0) return MakeServiceHostSet(row);
  return MakeServiceHostSet(kServices[0]);
}

void KelmoDriveServerMode::Initialize(CString modeText, CString serviceCode, CString regionCode) {
  modePrefixes = ParseServerMode(modeText);
  region = FindRegionInfo(regionCode);
  service = FindServiceHostSet(serviceCode);
  // The region goes before the environment: "jp1" gives "jp1-", then hostPrefix, then the host.
  // The web and contact hosts below take their own mode prefixes and no region.
  const CString prefix = region.regionHostPrefix + modePrefixes.hostPrefix;
  apiHost = prefix + service.apiHost;
  fullAuthHost = prefix + service.authHost;
  fullWebHost = modePrefixes.webHostPrefix + service.webHost;
  fullStorageHost = prefix + service.storageHost;
  fullContactHost = modePrefixes.contactHostPrefix + service.contactHost;
}

namespace {

// The process-wide object, built on first use (again after
// Details::ResetServerMode); held in a function so that objects made at load
// time can use it.
struct Instance {
  std::mutex lock;
  std::atomic<bool> built{false};
  KelmoDriveServerMode mode;
};
Instance& TheInstance() {
  static Instance instance;
  return instance;
}

}  // namespace

const KelmoDriveServerMode& KelmoDriveServerMode::GetInstance() {
  Instance& instance = TheInstance();
  if (!instance.built.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(instance.lock);
    // Another thread may have built the object while this one waited. The mutex already orders
    // this load, so relaxed is enough.
    if (!instance.built.load(std::memory_order_relaxed)) {
      KelmoDriveServerMode mode;
      mode.Initialize(ReadApplicationIni(u"SERVER", u"MODE", u"REAL"), u"TK", u"kelmo");
      instance.mode = mode;
      // Stored last: the release pairs with the acquire load above, so a thread that sees true
      // also sees the finished mode.
      instance.built.store(true, std::memory_order_release);
    }
  }
  return instance.mode;
}

namespace Details {
void ResetServerMode() {
  Instance& instance = TheInstance();
  std::lock_guard<std::mutex> hold(instance.lock);
  // Only the flag changes. The next build assigns into the same object, so references handed out
  // earlier then show the new values.
  instance.built.store(false, std::memory_order_release);
}
}  // namespace Details

}  // namespace NuUtility

namespace NuUtility {

namespace {

const char16_t* DatabaseSuffix(std::int32_t mode) {
  switch (mode) {
    case Alpha: return u"_QA";
    case Stage: return u"_Stage";
    default: return u"";
  }
}

}  // namespace

CString KelmoDriveServerMode::GetFolderSyncDatabasePath() const {
  return CString(GetAppDataAccountsDir() + u"\\folder_sync" + DatabaseSuffix(modePrefixes.mode) + u".db");
}

CString KelmoDriveServerMode::GetSyncInfoDatabasePath(const std::string& accountId) const {
  return CString(GetAppDataAccountsDir() + u"\\" + Platform::Utf8ToUtf16(accountId) + u"\\sync_info" +
                 DatabaseSuffix(modePrefixes.mode) + u".db");
}

}  // namespace NuUtility
