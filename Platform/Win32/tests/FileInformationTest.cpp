// What a handle tells of its file or folder: attributes, size, links and an
// index that two names of one file share.
#include "Platform/Win32/FileInformation.h"

#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Win32/File.h"
#include "Platform/Win32/Handle.h"
#include "TempRoot.h"
#include "testsupport/TempDir.h"

namespace {

class FileInformation : public TempRoot {
 protected:
  // Opens the path, reads the information and closes the handle again. CreateFileW opens a folder
  // only when flags holds FILE_FLAG_BACKUP_SEMANTICS.
  static BY_HANDLE_FILE_INFORMATION Of(const std::u16string& path, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    BY_HANDLE_FILE_INFORMATION info{};
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                flags, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(GetFileInformationByHandle(handle, &info));
    CloseHandle(handle);
    return info;
  }
};

TEST_F(FileInformation, AFileTwoOfItsNamesAndAFolder) {
  // 70000 is more than 16 bits can hold but fits in the low 32, so the high half must be 0.
  ASSERT_TRUE(testsupport::WriteFile(native_ + "/a.txt", std::string(70000, 'x')));
  // A hard link gives the same file a second name. The link count becomes 2, and both names must
  // show the same volume and index.
  ASSERT_EQ(::link((native_ + "/a.txt").c_str(), (native_ + "/b.txt").c_str()), 0);
  const BY_HANDLE_FILE_INFORMATION a = Of(W(u"a.txt"));
  const BY_HANDLE_FILE_INFORMATION b = Of(W(u"b.txt"));
  EXPECT_EQ(a.nFileSizeLow, 70000u);
  EXPECT_EQ(a.nFileSizeHigh, 0u);
  EXPECT_EQ(a.nNumberOfLinks, 2u);
  EXPECT_EQ(a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(a.dwVolumeSerialNumber, b.dwVolumeSerialNumber);
  EXPECT_EQ(a.nFileIndexLow, b.nFileIndexLow);
  EXPECT_EQ(a.nFileIndexHigh, b.nFileIndexHigh);

  const BY_HANDLE_FILE_INFORMATION folder = Of(root_, FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_NE(folder.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // Different low halves are enough to show that the two indexes differ.
  EXPECT_NE(folder.nFileIndexLow, a.nFileIndexLow);

  BY_HANDLE_FILE_INFORMATION none{};
  // Cleared first, so the code checked below must come from the failing call.
  SetLastError(0);
  EXPECT_FALSE(GetFileInformationByHandle(INVALID_HANDLE_VALUE, &none));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
