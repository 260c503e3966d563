/*
 * Collects facts about the computer, namely adapter MAC addresses and the Windows version, and
 * makes random tokens with OpenSSL's generator. The version is sought in the registry, then in the
 * kernel file's product version, then in the kernel release string. The registry readers return a
 * default on failure and give the reason through the thread's last error, which
 * ReadRegistryVersion checks right after a call, so nothing may change it in between. The registry
 * numbers are cached for the process under a lock.
 */
#include "loginsdk/DeviceIdentity.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "OrbCommon/OsVersion.h"
#include "Platform/Net/IpHelper.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Shell/ShellFolders.h"
#include "Platform/Shell/VersionNote.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/KernelRelease.h"
#include "Platform/Win32/PathMap.h"
#include "loginsdk/TextUtil.h"
#include "loginsdk/UtilFormat.h"

namespace LoginSDK {
namespace {

constexpr char kTokenAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr char16_t kCurrentVersionKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Copies at most six bytes into a zeroed array, so a shorter address is padded with 00 and a
// longer one is cut.
std::string MacText(const IP_ADAPTER_INFO& adapter) {
  BYTE bytes[6] = {};
  std::memcpy(bytes, adapter.Address, std::min<UINT>(adapter.AddressLength, 6));
  return FormatA("%02x-%02x-%02x-%02x-%02x-%02x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
}

bool EqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

bool HoldsAddress(const IP_ADAPTER_INFO& adapter, const char* ip) {
  for (const IP_ADDR_STRING* s = &adapter.IpAddressList; s; s = s->Next)
    if (EqualsNoCase(s->IpAddress, ip)) return true;
  return false;
}

// The registry numbers, filled once.
std::mutex g_versionLock;
bool g_versionFilled = false;
DWORD g_versionNumbers[4] = {};

}  // namespace

// A null ipAddress gives every six-byte MAC, joined by commas. An empty string gives the first
// six-byte adapter, and any other text the adapter that holds that address. If none matches, the
// first adapter in the list is used whatever its address length. An empty result means the query
// failed.
std::string GetMacAddress(const char* ipAddress) {
  ULONG size = sizeof(IP_ADAPTER_INFO);
  std::vector<BYTE> buffer(size);
  DWORD result = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
  // The first try has room for one adapter. On overflow the call stores the needed size, and the
  // second try uses it; the linked entries point into this buffer, so it must outlive the walk.
  if (result == ERROR_BUFFER_OVERFLOW) {
    buffer.assign(size, 0);
    result = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return {};
  const auto* first = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data());

  if (!ipAddress) {
    std::string list;
    for (const IP_ADAPTER_INFO* a = first; a; a = a->Next)
      if (a->AddressLength == 6) list += MacText(*a) + ",";
    return TrimCharSet(list, ", ");
  }
  for (const IP_ADAPTER_INFO* a = first; a; a = a->Next) {
    if (a->AddressLength != 6) continue;
    if (!*ipAddress || HoldsAddress(*a, ipAddress)) return MacText(*a);
  }
  return MacText(*first);
}

// The caller must set dwOSVersionInfoSize first; any other size is refused and the structure is
// left untouched.
bool QueryRtlVersion(RtlOsVersionInfo* info) {
  if (!info || info->dwOSVersionInfoSize != sizeof(RtlOsVersionInfo)) return false;
  const std::string release = Platform::KernelRelease();
  if (release.empty()) return false;
  OrbCommon::Details::ParseKernelRelease(release.c_str(), &info->dwMajorVersion, &info->dwMinorVersion,
                                         &info->dwBuildNumber);
  info->dwPlatformId = 2;
  return true;
}

// Major version 6 reports a fixed 1 in place of the real build, so 6.3 becomes "6.3.1" with build
// "1". A null info returns an empty string and leaves build as it was.
std::string FormatRtlVersion(const RtlOsVersionInfo* info, std::string& build) {
  if (!info) return {};
  if (info->dwMajorVersion == 6) {
    build = "1";
    return FormatA("%lu.%lu.1", static_cast<unsigned long>(info->dwMajorVersion),
                   static_cast<unsigned long>(info->dwMinorVersion));
  }
  build = std::to_string(info->dwBuildNumber);
  return FormatA("%lu.%lu.%lu", static_cast<unsigned long>(info->dwMajorVersion),
                 static_cast<unsigned long>(info->dwMinorVersion), static_cast<unsigned long>(info->dwBuildNumber));
}

std::string FormatRtlVersion(std::string& build) {
  RtlOsVersionInfo info{};
  info.dwOSVersionInfoSize = sizeof info;
  return FormatRtlVersion(QueryRtlVersion(&info) ? &info : nullptr, build);
}

// A stored value may equal the default, so callers tell the two apart by GetLastError. It is set
// after RegCloseKey, so closing the key cannot overwrite it.
DWORD ReadRegistryDword(HKEY root, const std::u16string& subKey, const std::u16string& valueName, DWORD defaultValue,
                        DWORD access) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(root, subKey.c_str(), 0, access, &key);
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return defaultValue;
  }
  DWORD value = 0, size = sizeof value, type = 0;
  status = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || size != sizeof value) {
    SetLastError(static_cast<DWORD>(status));
    return defaultValue;
  }
  SetLastError(ERROR_SUCCESS);
  return value;
}

std::u16string ReadRegistryString(HKEY root, const std::u16string& subKey, const std::u16string& valueName,
                                  const std::u16string& defaultValue, DWORD access) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(root, subKey.c_str(), 0, access, &key);
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return defaultValue;
  }
  char16_t buffer[1024] = {};
  // Offers one character less than the zeroed buffer holds, so registry data stored without a
  // terminator still ends in a zero.
  DWORD size = sizeof buffer - sizeof(char16_t), type = 0;
  status = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return defaultValue;
  }
  SetLastError(ERROR_SUCCESS);
  return std::u16string(buffer);
}

// The lock is held through the registry reads, so threads arriving together fill the cache once. A
// failure leaves the cache unfilled and numbers untouched, and the next call reads again.
bool ReadRegistryVersion(DWORD numbers[4]) {
  std::lock_guard<std::mutex> lock(g_versionLock);
  if (!g_versionFilled) {
    const DWORD ubr = ReadRegistryDword(HKEY_LOCAL_MACHINE, kCurrentVersionKey, u"UBR", 0, KEY_READ);
    // A UBR of 0 counts as missing only when the last error says so; a stored 0 passes.
    if (ubr == 0 && GetLastError() == ERROR_FILE_NOT_FOUND) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    const DWORD major =
        ReadRegistryDword(HKEY_LOCAL_MACHINE, kCurrentVersionKey, u"CurrentMajorVersionNumber", 0, KEY_READ);
    const bool haveMajor = GetLastError() == ERROR_SUCCESS;
    const DWORD minor =
        ReadRegistryDword(HKEY_LOCAL_MACHINE, kCurrentVersionKey, u"CurrentMinorVersionNumber", 0, KEY_READ);
    const bool haveMinor = GetLastError() == ERROR_SUCCESS;
    const std::u16string buildText =
        ReadRegistryString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, u"CurrentBuildNumber", u"", KEY_READ);
    const DWORD lastError = GetLastError();
    if (buildText.empty() || buildText.find_first_not_of(u"0123456789") != std::u16string::npos) return false;
    if (lastError == ERROR_FILE_NOT_FOUND && !(haveMajor && haveMinor)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    DWORD build = 0;
    // Only digits remain here, so u"19045" builds up as 1, 19, 190, 1904, 19045.
    for (char16_t c : buildText) build = build * 10 + static_cast<DWORD>(c - u'0');
    g_versionNumbers[0] = major;
    g_versionNumbers[1] = minor;
    g_versionNumbers[2] = build;
    g_versionNumbers[3] = ubr;
    g_versionFilled = true;
  }
  std::memcpy(numbers, g_versionNumbers, sizeof g_versionNumbers);
  return true;
}

bool GetFileProductVersion(const std::u16string& path, std::u16string& version) {
  std::string native;
  if (Platform::ToNativePath(path, native) != ERROR_SUCCESS) return false;
  const auto value = Platform::ReadVersionValueFromFile(native, "ProductVersion");
  if (!value) return false;
  version = Utf8ToUtf16(*value);
  return true;
}

bool GetKernelProductVersion(std::u16string& version) {
  char16_t system[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, SHGFP_TYPE_CURRENT, system) != S_OK) return false;
  return GetFileProductVersion(std::u16string(system) + u"\\ntoskrnl.exe", version);
}

std::string GetOsVersion(std::string& build) {
  DWORD numbers[4] = {};
  if (ReadRegistryVersion(numbers)) {
    build = std::to_string(numbers[2]);
    return FormatA("%lu.%lu.%lu.%lu", static_cast<unsigned long>(numbers[0]), static_cast<unsigned long>(numbers[1]),
                   static_cast<unsigned long>(numbers[2]), static_cast<unsigned long>(numbers[3]));
  }
  std::u16string product;
  if (GetKernelProductVersion(product)) {
    // Called only to fill build; the returned text is dropped in favour of the kernel file's
    // version.
    FormatRtlVersion(build);
    return Utf16ToUtf8(product);
  }
  return FormatRtlVersion(build) + ".1";
}

// Each byte below 248 picks a character by its remainder modulo 62: 247 gives 61, the last one,
// and 248 is skipped. Without the skip, bytes 248 to 255 would make the first eight characters
// likelier. A length of 0 returns an empty token without drawing bytes.
std::string MakeRandomToken(size_t n) {
  constexpr unsigned kAlphabetSize = sizeof kTokenAlphabet - 1;       // 62
  constexpr unsigned kLimit = 256 / kAlphabetSize * kAlphabetSize;  // 248: bytes above would bias the draw
  std::string token;
  token.reserve(n);
  unsigned char pool[64];
  while (token.size() < n) {
    // Throws rather than returning a short or predictable token, so callers must be ready for the
    // exception.
    if (RAND_bytes(pool, sizeof pool) != 1) throw std::runtime_error("Random source failed");
    for (unsigned char byte : pool) {
      if (byte >= kLimit) continue;
      token.push_back(kTokenAlphabet[byte % kAlphabetSize]);
      if (token.size() == n) break;
    }
  }
  return token;
}

}  // namespace LoginSDK
