// The check of a downloaded package before anything runs it: its signature
// fetched beside it, its size, a newer file version, an accepted and trusted
// signer, and its MD5.
#include <cstdio>

#include "Platform/Registry/Registry.h"
#include "Platform/Shell/VersionNote.h"
#include "Platform/Win32/CrtFile.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/PathMap.h"
#include "upgrader/StringUtil.h"
#include "upgrader/SystemUtil.h"
#include "upgrader/UpgradeConfig.h"
#include "upgrader/engine/CodeSignInfo.h"
#include "upgrader/engine/Log.h"
#include "upgrader/engine/PackageCheck.h"
#include "upgrader/engine/UpdateManager.h"
#include "upgrader/httpclient/HttpHead.h"

namespace {

constexpr std::size_t kSignatureLimit = 64 * 1024;
constexpr std::int32_t kSignAttempts = 3;

}  // namespace

// Reads the "FileVersion" entry of the file's version data. On false the caller's text keeps its
// former value.
bool GetFileVersionString(const std::u16string& path, std::string& version) {
  std::string native;
  if (Platform::ToNativePath(path, native) != ERROR_SUCCESS) return false;
  const std::optional<std::string> value = Platform::ReadVersionValueFromFile(native, "FileVersion");
  if (!value) return false;
  version = *value;
  return true;
}

bool CUpdateManager::FetchPackageSignature(const std::u16string& path) {
  const std::u16string signature = path + u".sig";
  // Removed before anything can fail, so that an unsuccessful fetch does not leave an earlier
  // download's signature beside the new package.
  DeleteFileW(signature.c_str());
  if (m_packageUrl.empty()) return false;
  HttpHead head;
  head.url = m_packageUrl + ".sig";
  std::string body;
  const RequestStatus status = m_httpClient.SendSyncRequest(head, body);
  // An empty answer or one above 65536 bytes is refused as no signature, even when the request
  // succeeded.
  if (status != RequestStatus::Succeeded || body.empty() || body.size() > kSignatureLimit) {
    LogError("package signature not available: " + head.url + " status " +
             std::to_string(static_cast<int>(status)));
    return false;
  }
  FILE* file = _wfopen(signature.c_str(), u"wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(body.data(), 1, body.size(), file) == body.size();
  // The file is closed even after a short write, and the close counts too, because buffered bytes
  // may fail only then.
  return std::fclose(file) == 0 && written;
}

// The return value is 0 on each path; a version that is not found shows as an empty text.
std::int32_t CUpdateManager::GetInstalledVersion(std::u16string& version) {
  version.clear();
  const UpgradeConfig& config = UpgradeConfig::Instance();
  HKEY key = nullptr;
  HKEY root = config.registryRoot ? config.registryRoot : HKEY_CURRENT_USER;
  if (RegOpenKeyExW(root, config.productRegKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  WCHAR buffer[260] = {};
  // Registry text may be stored without its terminator. Holding back one unit of the zeroed buffer
  // keeps the text terminated: of 520 bytes, 518 are offered, room for 259 units.
  DWORD size = sizeof buffer - sizeof(WCHAR);
  if (RegQueryValueExW(key, config.versionValueName.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                       &size) == ERROR_SUCCESS &&
      buffer[0] != 0) {
    version = buffer;
  }
  RegCloseKey(key);
  return 0;
}

bool CUpdateManager::IsNewerThanInstalled(const std::u16string& path) {
  std::string packageVersion;
  // Neither read is checked; a version that cannot be read enters the comparison as an empty text.
  GetFileVersionString(path, packageVersion);
  std::u16string installed;
  GetInstalledVersion(installed);
  const std::string installedVersion = Utf16ToUtf8(installed);
  // An equal version is refused as well, so a package with the installed version is not run again.
  if (CompareVersionStrings(installedVersion, packageVersion) >= 0) {
    LogError("check setupPackage version fail! curVersion:" + installedVersion +
             " setupPackageVersion:" + packageVersion);
    return false;
  }
  return true;
}

// The checks run from cheap to costly and stop at the first that fails: size, version, signer,
// then MD5.
bool CUpdateManager::CheckInstallationPackage(const std::u16string& path) {
  // Sharing only for reading makes the open fail while another handle has the file open for
  // writing.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("CreateFile Failed errCode::%d\n", static_cast<int>(GetLastError()));
    return false;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    std::printf("GetFileSizeEx Failed errCode::%d\n", static_cast<int>(GetLastError()));
    CloseHandle(file);
    return false;
  }
  const std::int32_t expected = m_metadata.GetTotalSize();
  // The size must be exact; the 32-bit expected value is widened so that the comparison is made in
  // 64 bits.
  if (size.QuadPart != static_cast<std::int64_t>(expected)) {
    std::printf("downloadSizeError download size is %lld, actual size is %d\n",
                static_cast<long long>(size.QuadPart), expected);
    CloseHandle(file);
    return false;
  }
  // Closed here because the checks that follow take the path, not this handle.
  CloseHandle(file);

  if (!IsNewerThanInstalled(path)) return false;
  // The signer is always checked: the metadata's text can only narrow whom it accepts.
  if (nsUtility::CCodeSignInfo::VerifyFile(path, Utf8ToUtf16(m_metadata.verification), kSignAttempts) != 0) {
    LogError("check installation sign fail");
    return false;
  }
  const std::string md5 = Md5HexOfFile(path);
  // Metadata without a hash ends the check here, with size, version and signer already passed.
  if (m_metadata.hash.empty()) return true;
  // Letter case is ignored, since the metadata may write its hex digits in either case.
  if (StringUtil::EqualsNoCase(md5, m_metadata.hash)) return true;
  LogError(" check installation hash fail,failed hash is " + md5 + "::: actual hash is " + m_metadata.hash);
  return false;
}
