// What the component tells the authentication service about the device: the
// adapters' MAC addresses, the operating-system version text, and random
// tokens for the initialisation vectors of the encrypted device id.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Win32/Types.h"

namespace LoginSDK {

// Without an address: "aa-bb-cc-dd-ee-ff" of every adapter with a six-byte
// hardware address, in the system's order, joined by ",". With one: the
// adapter holding that IPv4 address (case ignored); "" picks the first
// six-byte adapter; when none matches, the first adapter of the list, its
// missing bytes taken as 0. "" when the system has no adapter list.
std::string GetMacAddress(const char* ipAddress = nullptr);

// The version record the system's version call fills.
struct RtlOsVersionInfo {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};

// The running kernel's release as major.minor.build; false when the system
// cannot be asked or the record's size field is not 284.
bool QueryRtlVersion(RtlOsVersionInfo* info);
// "major.minor.build" with the build as `build`; for major version 6 the
// build part and `build` are "1". "" (build untouched) without a record.
std::string FormatRtlVersion(const RtlOsVersionInfo* info, std::string& build);
std::string FormatRtlVersion(std::string& build);

// The version text sent to the service, with the build number beside it:
// the registry's numbers, else the kernel image's product version, else the
// system call's version followed by ".1".
std::string GetOsVersion(std::string& build);

// The "ProductVersion" of a file's version information.
bool GetFileProductVersion(const std::u16string& path, std::u16string& version);
bool GetKernelProductVersion(std::u16string& version);

// HKLM "SOFTWARE\Microsoft\Windows NT\CurrentVersion": major, minor, build
// and UBR, kept once read; false (last error 2) when they are not there.
bool ReadRegistryVersion(DWORD numbers[4]);

// The value's four bytes, else the default (the last error then says why).
DWORD ReadRegistryDword(HKEY root, const std::u16string& subKey, const std::u16string& valueName, DWORD defaultValue,
                        DWORD access);
// The value when it reads into 2048 bytes, else the default.
std::u16string ReadRegistryString(HKEY root, const std::u16string& subKey, const std::u16string& valueName,
                                  const std::u16string& defaultValue, DWORD access);

// n characters of "0-9A-Za-z", each drawn uniformly from the system's
// cryptographic random source; throws std::runtime_error when it fails.
std::string MakeRandomToken(size_t n);

}  // namespace LoginSDK
