// The self-update: the new upgrader's zip, checked as a whole (its signer,
// then every entry's name and kind and the sizes they declare) before the
// unpack folder is emptied and the entries are unpacked into it.
#include <filesystem>
#include <fstream>

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/Zip/Decompress.h>

#include "Platform/Registry/Registry.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"
#include "upgrader/SystemUtil.h"
#include "upgrader/engine/CodeSignInfo.h"
#include "upgrader/engine/Log.h"
#include "upgrader/engine/UpdateManager.h"
#include "upgrader/engine/UpdateProgress.h"
#include "upgrader/engine/ZipEntryName.h"

namespace {

constexpr std::int32_t kUnzipSignAttempts = 3;

// The machine setting HKEY_LOCAL_MACHINE "SOFTWARE\Policies\Tavvo Cloud\Upgrader",
// value "MaxUnpackedMB" (REG_DWORD, MiB): the most a package may unpack to.
constexpr const char16_t* kPolicyKey = u"SOFTWARE\\Policies\\Tavvo Cloud\\Upgrader";
constexpr const char16_t* kLimitValue = u"MaxUnpackedMB";
constexpr std::uint64_t kDefaultLimitMB = 1024;

// The default holds unless the policy value is a non-zero REG_DWORD of full size. The shift turns
// MiB into bytes: 1024 << 20 is 1,073,741,824. As the registry value has 32 bits, the 64-bit
// result cannot overflow.
std::uint64_t UnpackLimitBytes() {
  std::uint64_t megabytes = kDefaultLimitMB;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    DWORD type = REG_NONE, value = 0, size = sizeof value;
    if (RegQueryValueExW(key, kLimitValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value && value > 0)
      megabytes = value;
    RegCloseKey(key);
  }
  return megabytes << 20;
}

// The first entry the zip reader could not unpack.
struct EntryErrors {
  std::string first;
  // Poco reports a failing entry through this event and goes on to the next, so later errors must
  // not replace the first.
  void OnError(const void*, std::pair<const Poco::Zip::ZipLocalFileHeader, const std::string>& info) {
    if (first.empty()) first = info.first.getFileName() + ": " + info.second;
  }
};

}  // namespace

void CUpdateManager::UnzipUpgraderPackage() {
  const std::u16string path = m_packagePath;
  // Only logs and reports; each use needs its own return after it, or the unpacking would go on
  // and report a second time.
  auto fail = [this](const std::string& text) {
    LogError("unzip updater pack fail : " + text);
    ReportInstallFinished(kErrorUnzipFailed);
  };
  if (nsUtility::CCodeSignInfo::VerifyFile(path, Utf8ToUtf16(m_metadata.verification), kUnzipSignAttempts) != 0) {
    fail("the package's signature is not accepted");
    return;
  }
  std::string native;
  if (Platform::ToNativePath(path, native) != ERROR_SUCCESS) {
    fail("the package path cannot be read");
    return;
  }
  // The folder sits beside the package: /a/b/new.zip unpacks to /a/b/NewUpdaterFiles.
  const std::filesystem::path target = std::filesystem::path(native).parent_path() / "NewUpdaterFiles";
  try {
    std::ifstream in(native, std::ios::binary);
    if (!in) {
      fail("the package cannot be opened");
      return;
    }
    const std::string refused = RefusedZipEntry(in, UnpackLimitBytes());
    if (!refused.empty()) {
      fail(refused);
      return;
    }
    std::error_code error;
    std::filesystem::remove_all(target, error);
    // A missing folder is no error for remove_all. create_directory returns false without an error
    // when the folder already exists, so its result is tested too: unpacking starts only in a
    // folder made just now.
    if (error || !std::filesystem::create_directory(target, error) || error) {
      fail("the unpack folder cannot be emptied");
      return;
    }
    // The check above has read through the stream. Its state flags must be cleared before seeking,
    // because seekg does nothing on a failed stream, and Decompress has to start at the first
    // byte.
    in.clear();
    in.seekg(0);
    // The trailing slash makes Poco::Path take the last part as a directory, not a file name. The
    // first false keeps the entries' subfolders, the second drops incomplete files.
    Poco::Zip::Decompress decompress(in, Poco::Path(target.string() + "/"), false, false);
    EntryErrors errors;
    decompress.EError += Poco::delegate(&errors, &EntryErrors::OnError);
    decompress.decompressAllFiles();
    decompress.EError -= Poco::delegate(&errors, &EntryErrors::OnError);
    // decompressAllFiles can return normally although entries failed, so success depends on this
    // text being empty.
    if (!errors.first.empty()) {
      fail(errors.first);
      return;
    }
  } catch (const Poco::Exception& e) {
    fail(e.displayText());
    return;
  }
  ReportInstallFinished(0);
}
