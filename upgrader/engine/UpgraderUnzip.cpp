// The self-update: the new upgrader's zip, checked as a whole (its signer,
// then every entry's name and kind) before the unpack folder is emptied and
// the entries are unpacked into it.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/Zip/Decompress.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipCommon.h>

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

// Read from the entry's central directory record: byte 5 is the system
// that made it (3 for Unix), bytes 38-41 its external attributes, whose
// upper half holds a Unix file mode.
bool IsLink(const Poco::Zip::ZipFileInfo& info) {
  const std::string record = info.createHeader();
  if (record.size() < 42) return true;
  const auto byte = [&record](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(record[i])); };
  if (byte(5) != 3) return false;
  const std::uint32_t attributes = byte(38) | byte(39) << 8 | byte(40) << 16 | byte(41) << 24;
  return ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// The first entry that may not be unpacked, or an empty text when all may.
std::string RefusedEntry(const Poco::Zip::ZipArchive& archive) {
  for (auto it = archive.headerBegin(); it != archive.headerEnd(); ++it) {
    if (!IsSafeZipEntryName(it->second.getFileName())) return "entry name refused: " + it->second.getFileName();
  }
  for (auto it = archive.fileInfoBegin(); it != archive.fileInfoEnd(); ++it) {
    if (!IsSafeZipEntryName(it->second.getFileName())) return "entry name refused: " + it->second.getFileName();
    if (IsLink(it->second)) return "link entry refused: " + it->second.getFileName();
  }
  return {};
}

// The first entry the zip reader could not unpack.
struct EntryErrors {
  std::string first;
  void OnError(const void*, std::pair<const Poco::Zip::ZipLocalFileHeader, const std::string>& info) {
    if (first.empty()) first = info.first.getFileName() + ": " + info.second;
  }
};

}  // namespace

void CUpdateManager::UnzipUpgraderPackage() {
  const std::u16string path = m_packagePath;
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
  const std::filesystem::path target = std::filesystem::path(native).parent_path() / "NewUpdaterFiles";
  try {
    std::ifstream in(native, std::ios::binary);
    if (!in) {
      fail("the package cannot be opened");
      return;
    }
    {
      const Poco::Zip::ZipArchive archive(in);
      const std::string refused = RefusedEntry(archive);
      if (!refused.empty()) {
        fail(refused);
        return;
      }
    }
    std::error_code error;
    std::filesystem::remove_all(target, error);
    if (error || !std::filesystem::create_directory(target, error) || error) {
      fail("the unpack folder cannot be emptied");
      return;
    }
    in.clear();
    in.seekg(0);
    Poco::Zip::Decompress decompress(in, Poco::Path(target.string() + "/"), false, false);
    EntryErrors errors;
    decompress.EError += Poco::delegate(&errors, &EntryErrors::OnError);
    decompress.decompressAllFiles();
    decompress.EError -= Poco::delegate(&errors, &EntryErrors::OnError);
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
