/*
 * Gathers the texts by which the client identifies itself, from the registry, the installed
 * version, the Windows version and the network tables, and builds a few fixed paths. The
 * deployment's service id selects both the edition prefix and the URI scheme name. The functions
 * do not depend on an order of calls; GetClientKey and GetLoginUserDataFolder also write, to the
 * registry and to the disk. The network look-ups report failure as an empty string, so callers
 * must expect one.
 */
#include "NuExplorer/KelmoDrive/KelmoDriveDataProvider.h"

#include <fmt/format.h>

#include <cstdio>
#include <vector>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/ProductFolders.h"
#include "NuCommon/ProductNames.h"
#include "NuExplorer/KelmoDrive/KelmoDriveFoundation.h"
#include "NuCommon/ProductRegistryKey.h"
#include "OrbCommon/ModulePath.h"
#include "OrbCommon/OsVersion.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/Registry.h"
#include "OrbCommon/ShellHelpers.h"
#include "OrbCommon/SystemFolders.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Net/IpHelper.h"
#include "Platform/Shell/Guid.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"

namespace KelmoDriveIdentity::Details {

// Id 2 and any other unlisted id get the default. UriSchemeName switches on the same ids, so a new
// deployment needs a case in both.
const char* EditionPrefix(std::int32_t serviceId) {
  switch (serviceId) {
    case 0: return "Corlune_Drive_RibboKelmo/";
    case 1: return "Corlune_Drive_TavvoKelmo/";
    case 3: return "Corlune_Drive_TavvoKelmo_Kor/";
    default: return "Corlune-ORBCS/";
  }
}

const char16_t* UriSchemeName(std::int32_t serviceId) {
  switch (serviceId) {
    case 0: return u"dazavivururidared";
    case 1: return u"vidurarididuzudev";
    case 3: return u"zadivezaruduzivezedu";
    default: return u"zoderuvodede";
  }
}

}  // namespace KelmoDriveIdentity::Details

namespace {

std::int32_t ServiceId() { return NuUtility::KelmoDriveServerMode::GetInstance().service.serviceId; }

std::string Dotted(DWORD addr) {
  const auto* b = reinterpret_cast<const BYTE*>(&addr);
  return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
}

bool HasAddress(const IP_ADDR_STRING& list) {
  for (const IP_ADDR_STRING* s = &list; s; s = s->Next)
    if (std::string(s->IpAddress) != "0.0.0.0" && s->IpAddress[0] != '\0') return true;
  return false;
}

CString ProgramFolder() {
  CString path = OrbCommon::GetModuleFilePath();
  // Without this trim, "C:\App\Bin\" would lose only its last backslash; with it the result is
  // "C:\App".
  while (!path.IsEmpty() && (path[path.GetLength() - 1] == u'\\' || path[path.GetLength() - 1] == u'/'))
    path.Truncate(path.GetLength() - 1);
  int cut = path.ReverseFind(u'\\');
  // A path without any backslash has no parent and gives an empty folder.
  return cut < 0 ? CString() : path.Left(cut);
}

}  // namespace

// The two Windows texts are kept for the life of the process, and their initialisation is
// thread-safe by the language. The installed version is read on each call, so an update shows
// without a restart.
CString GetUserAgent() {
  // Read once: every request sends the agent.
  static const CString osName = OrbCommon::GetWindowsVersionName();
  static const CString displayVersion = OrbCommon::GetWindowsDisplayVersion();
  CString agent;
  agent.Format(u"KelmoDrive_Explorer/%s (%s; %s; x64)", NuUtility::GetInstalledVersion().GetString(),
               osName.GetString(), displayVersion.GetString());
  return agent;
}

std::string GetOSDescription(const std::string& editionPrefix) {
  // These values are the fallback if the call below leaves them alone. Prefix "P/" and version
  // "1.2" would then give "P/1.2 (Windows 10 (10.0))".
  std::string label = "Windows 10";
  std::string version = "10.0";
  GetWindowsOSVersion(label, version);
  const CString installed = NuUtility::GetInstalledVersion();
  return fmt::format("{}{} ({} ({}))", editionPrefix,
                     Platform::Utf16ToUtf8(std::u16string_view(installed.GetString(), installed.GetLength())), label,
                     version);
}

std::string GetEditionUserAgent() { return GetOSDescription(KelmoDriveIdentity::Details::EditionPrefix(ServiceId())); }

std::string GetClientKey() {
  const CStringA subKey{CString(kProductRegistryKey)};
  CStringA key = OrbCommon::RegGetString(HKEY_CURRENT_USER, subKey, "client_key", "");
  // An empty stored value counts as missing. If no GUID can be made, the key stays empty and the
  // next call tries again.
  if (key.IsEmpty()) {
    GUID guid{};
    if (SUCCEEDED(CoCreateGuid(&guid))) {
      // Holds 8 + 4 + 4 + 8 x 2 = 32 digits and the terminating null.
      char text[33];
      std::snprintf(text, sizeof text, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(guid.Data1),
                    guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                    guid.Data4[5], guid.Data4[6], guid.Data4[7]);
      key = text;
    }
    OrbCommon::RegWriteUserString(subKey, "client_key", key);
  }
  return std::string(key.GetString(), key.GetLength());
}

// Finds the default route first, then the address of its interface, because the route table names
// the interface only by index.
std::string GetDefaultRouteAddress() {
  ULONG size = 0;
  // Called without a buffer just to learn the size, so "insufficient buffer" is the expected
  // answer and anything else ends the search.
  if (GetIpForwardTable(nullptr, &size, TRUE) != ERROR_INSUFFICIENT_BUFFER) return {};
  std::vector<BYTE> routeBuffer(size);
  auto* routes = reinterpret_cast<MIB_IPFORWARDTABLE*>(routeBuffer.data());
  if (GetIpForwardTable(routes, &size, TRUE) != NO_ERROR) return {};

  const MIB_IPFORWARDROW* best = nullptr;
  for (DWORD i = 0; i < routes->dwNumEntries; ++i) {
    const MIB_IPFORWARDROW& row = routes->table[i];
    // A default route has both destination and mask 0.
    if (row.dwForwardDest != 0 || row.dwForwardMask != 0) continue;
    // Strictly smaller, so the first of equal metrics wins: of 25, 10 and 10 the second row is
    // taken.
    if (!best || row.dwForwardMetric1 < best->dwForwardMetric1) best = &row;
  }
  if (!best) return {};
  const DWORD ifIndex = best->dwForwardIfIndex;

  std::vector<BYTE> addrBuffer(260);
  size = static_cast<ULONG>(addrBuffer.size());
  DWORD result = GetIpAddrTable(reinterpret_cast<MIB_IPADDRTABLE*>(addrBuffer.data()), &size, TRUE);
  // The 260 bytes are a first try. When they are too few, the call has put the needed size into
  // size, and one retry follows. The buffer may move when it grows, so the table pointer is taken
  // only afterwards.
  if (result == ERROR_INSUFFICIENT_BUFFER) {
    addrBuffer.assign(size, 0);
    result = GetIpAddrTable(reinterpret_cast<MIB_IPADDRTABLE*>(addrBuffer.data()), &size, TRUE);
  }
  if (result != NO_ERROR) return {};
  const auto* addresses = reinterpret_cast<const MIB_IPADDRTABLE*>(addrBuffer.data());
  for (DWORD i = 0; i < addresses->dwNumEntries; ++i)
    if (addresses->table[i].dwIndex == ifIndex) return Dotted(addresses->table[i].dwAddr);
  return {};
}

CString GetUriSchemeName() { return CString(KelmoDriveIdentity::Details::UriSchemeName(ServiceId())); }

// Only builds the path; whether the icon exists is not checked.
std::u16string GetAppIconPath() {
  const CString folder = ProgramFolder();
  return std::u16string(folder.GetString(), folder.GetLength()) + u"\\Image\\KelmoDrive\\KelmoDrive.ico";
}

std::u16string GetLoginUserDataFolder() {
  const CString base = OrbCommon::GetLocalAppDataPath(NuUtility::kProductName);
  std::u16string folder = std::u16string(base.GetString(), base.GetLength()) + u"\\UserData\\";
  // Runs on each call, so a folder deleted in the meantime is made again.
  OrbCommon::CreateDirectories(CString(folder.c_str()));
  return folder;
}

// Unlike the login folder, this one is not created here.
CString GetNoticeFolder() {
  return OrbCommon::CombinePath(OrbCommon::GetLocalAppDataPath(NuUtility::kProductName), u"Notice", u"\\");
}

namespace KelmoDriveDataProvider {

// Takes the first match in the system's order, so the answer can change when adapters come, go or
// lose their gateway.
std::string GetActiveMACAddress() {
  ULONG size = sizeof(IP_ADAPTER_INFO);
  DWORD result = GetAdaptersInfo(nullptr, &size);
  // A buffer overflow is the normal answer to a call without a buffer: it puts the needed size
  // into size.
  if (result != NO_ERROR && result != ERROR_BUFFER_OVERFLOW) return {};
  std::vector<BYTE> buffer(size, 0);
  auto* adapters = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  if (GetAdaptersInfo(adapters, &size) != NO_ERROR) return {};
  for (const IP_ADAPTER_INFO* a = adapters; a; a = a->Next) {
    // The text below prints exactly six bytes, so other address lengths are passed over.
    if (a->AddressLength != 6) continue;
    if (a->Type != MIB_IF_TYPE_ETHERNET && a->Type != IF_TYPE_IEEE80211) continue;
    // Requiring both an address and a gateway leaves out adapters that are disconnected or lead
    // nowhere.
    if (!HasAddress(a->IpAddressList) || !HasAddress(a->GatewayList)) continue;
    // Six pairs of digits, five dashes and the terminating null make 18.
    char text[18];
    std::snprintf(text, sizeof text, "%.2X-%.2X-%.2X-%.2X-%.2X-%.2X", a->Address[0], a->Address[1], a->Address[2],
                  a->Address[3], a->Address[4], a->Address[5]);
    return text;
  }
  // Reached only when the list was read and no adapter qualified; the early returns above log
  // nothing.
  OrbLogger(u"MacAdress").Error("Failed to get MAC address!");
  return {};
}

}  // namespace KelmoDriveDataProvider
