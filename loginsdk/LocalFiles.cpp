/*
 * Wraps platform calls for the login component: single values in an INI-style cache file, folder
 * lookups, existence tests and opening web addresses. The cache functions convert between UTF-8
 * values and the UTF-16 the profile calls take; the caller passes the folder, with its separator,
 * each time.
 */
#include "loginsdk/LocalFiles.h"

#include <stdexcept>

#include "Platform/Ini/Profile.h"
#include "Platform/Shell/ShellExecute.h"
#include "Platform/Shell/ShellFolders.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Module.h"
#include "loginsdk/LoginSDKManager.h"
#include "loginsdk/TextUtil.h"

namespace LoginSDK {

std::string ReadLoginCacheValue(const std::u16string& section, const std::u16string& key,
                                const std::u16string& folder) {
  const std::u16string file = folder + kLoginCacheFileName;
  char16_t buffer[256] = {};
  const DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), u"", buffer, 256, file.c_str());
  return Utf16ToUtf8(std::u16string(buffer, n));
}

bool WriteLoginCacheValue(const std::u16string& section, const std::u16string& key, const std::string& value,
                          const std::u16string& folder) {
  const std::u16string file = folder + kLoginCacheFileName;
  std::u16string wide;
  try {
    wide = Utf8ToUtf16(value);
  } catch (const std::range_error&) {
    // A value that is not valid UTF-8 counts as a failed write, and the file is not touched.
    return true;
  }
  return !WritePrivateProfileStringW(section.c_str(), key.c_str(), wide.c_str(), file.c_str());
}

std::u16string GetLoginResFolder() {
  char16_t path[4096] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  const std::u16string program(path, n);
  const size_t slash = program.rfind(u'\\');
  if (slash == std::u16string::npos) return u"LoginRes\\";
  // slash + 1 keeps the separator: "C:\App\login.exe" gives "C:\App\LoginRes\".
  return program.substr(0, slash + 1) + u"LoginRes\\";
}

std::u16string GetDocumentsFolder() {
  char16_t path[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return u"\\";
  return std::u16string(path) + u"\\";
}

bool FileExists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool FolderExists(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so it must be ruled out
  // first.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool OpenInBrowser(const std::u16string& address) {
  // Lower-cased only to compare the scheme; the address is opened and logged as given.
  const std::u16string lower = ToLowerAscii(address);
  if (lower.rfind(u"https://", 0) != 0 && lower.rfind(u"http://", 0) != 0) {
    Lumora::SDKLog(SUNVEY_LOG_ERROR, u"OpenInBrowser refused an address that is not http or https: " + address);
    return false;
  }
  const HINSTANCE result = ShellExecuteW(nullptr, u"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecuteW reports success with a value above 32; 32 and below are error codes.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace LoginSDK
