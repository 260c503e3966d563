// The large-file digest and the deployment of the system folders that older
// systems need for time zones.
#include <chrono>
#include <filesystem>
#include <system_error>

#include "NuExplorer/UnitTest/BuiltInCases.h"
#include "OrbCommon/ShellUtil.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Shell/KnownFolder.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/PathMap.h"
#include "security/Digest.h"

namespace UnitTest {

namespace {

// Sources and targets both lie below this folder, the targets under Dst. The real Windows folders
// are only named in the result text.
constexpr char16_t kDeploymentFolder[] = u"D:\\01. Test Set\\30. 배포";

// Turns a failed conversion into a filesystem_error, the type a failed directory listing throws
// too, so callers have one exception type to deal with.
std::filesystem::path NativeOf(const std::u16string& path) {
  std::string native;
  if (const DWORD error = Platform::ToNativePath(path, native); error != ERROR_SUCCESS)
    throw std::filesystem::filesystem_error("no such path", std::error_code(static_cast<int>(error), std::system_category()));
  return native;
}

// Adds the separator unconditionally, so the folder must not end in a backslash.
std::u16string Join(const std::u16string& folder, const std::u16string& name) { return folder + u"\\" + name; }

// Copies the folder's entries (not its subfolders' contents) into the
// target without overwriting; false when the source is missing or an entry
// failed. A listing that fails raises the file-system error.
bool CopyFolder(const std::u16string& source, const std::u16string& target) {
  if (!std::filesystem::exists(NativeOf(source))) return false;
  bool copied = true;
  for (const auto& entry : std::filesystem::directory_iterator(NativeOf(source))) {
    const std::u16string from = Platform::FromNativePath(entry.path().string());
    // Keeps what follows the last backslash: D:\a\b.txt gives b.txt. Without a backslash, npos + 1
    // wraps to 0 and the whole text is kept.
    const std::u16string name = from.substr(from.find_last_of(u'\\') + 1);
    // TRUE makes the copy fail when the target exists; that error is skipped below and does not
    // count as a failure.
    if (CopyFileW(from.c_str(), Join(target, name).c_str(), TRUE)) {
      OrbLogger(u"Test").Info("복사 성공({})", from);
      continue;
    }
    // Read at once, before another call such as the logging can change it.
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS) continue;
    OrbLogger(u"Test").Error("복사 실패({}): {}", from, error);
    // The loop goes on, so one failed entry does not keep the rest from being copied.
    copied = false;
  }
  return copied;
}

}  // namespace

// Only the time is reported; the digest itself is dropped. The steady clock keeps changes of the
// system time out of the result.
std::u16string LargeHashCase() {
  const auto start = std::chrono::steady_clock::now();
  DigestInput input;
  input.algorithm = 3;
  input.bits = 256;
  input.source = 2;
  input.path = u"D:\\01. Test Set\\29. 큰 문서\\test.xlsx";
  input.Sha2Hex();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return ToString<std::u16string>(fmt::format("Elapsed Time: {}ms", elapsed.count()));
}

std::u16string DeploymentCase() {
  const std::u16string windows = OrbCommon::GetKnownFolderPath(FOLDERID_Windows);
  const std::u16string system = OrbCommon::GetKnownFolderPath(FOLDERID_System);
  const std::u16string base = kDeploymentFolder;
  const std::u16string sources[] = {Join(base, u"Windows\\System32"), Join(base, u"Windows\\Globalization\\ICU")};
  const std::u16string targets[] = {Join(base, u"Dst\\System32"), Join(base, u"Dst\\Globalization\\ICU")};
  for (const auto& target : targets) {
    std::error_code error;
    const auto native = NativeOf(target);
    if (std::filesystem::exists(native, error)) continue;
    // create_directories also returns false when the folder is already there, which the check
    // above has ruled out.
    if (!std::filesystem::create_directories(native, error))
      OrbLogger(u"Test").Error("{} 디렉터리 생성 실패", target);
  }
  // Sources and targets are paired by index, so both arrays must keep the same order.
  for (int i = 0; i < 2; ++i) {
    if (!CopyFolder(sources[i], targets[i])) OrbLogger(u"Test").Error("디렉터리 복사 실패({} → {})", sources[i], targets[i]);
  }
  return ToString<std::u16string>(fmt::format("Windows Directory({}), System32Directory({})", ToString<std::string>(windows),
                                              ToString<std::string>(system)));
}

}  // namespace UnitTest
