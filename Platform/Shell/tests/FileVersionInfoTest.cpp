// The version resource calls over a file's version note.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "Platform/Shell/FileVersionInfo.h"
#include "Platform/Shell/VersionNote.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"

// The \0 splits the note into two NAME=value entries; the F after it is no octal digit, so the
// escape ends there. The numbers expected below come from these two versions.
KD_VERSION_NOTE("ProductVersion=4.2.1\0FileVersion=4.2.1.7");

namespace {

TEST(FileVersionInfo, TheFixedBlockHoldsTheNotesVersions) {
  // The link resolves to the running test binary, which carries the note above.
  const std::u16string self = Platform::FromNativePath(std::filesystem::read_symlink("/proc/self/exe").string());
  // A start value other than zero shows that the call itself writes the handle.
  DWORD handle = 7;
  const DWORD size = GetFileVersionInfoSizeW(self.c_str(), &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(self.c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
  EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, (4u << 16) | 2u);
  EXPECT_EQ(fixed->dwFileVersionLS, (1u << 16) | 7u);
  EXPECT_EQ(fixed->dwProductVersionMS, (4u << 16) | 2u);
  EXPECT_EQ(fixed->dwProductVersionLS, 1u << 16);
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo", reinterpret_cast<LPVOID*>(&fixed), &length));
  // The block must hold the full reported size; one byte less is refused.
  EXPECT_FALSE(GetFileVersionInfoW(self.c_str(), 0, size - 1, block.data()));
}

TEST(FileVersionInfo, AFileWithoutANoteHasNone) {
  const std::u16string plain = Platform::FromNativePath("/bin/true");
  EXPECT_EQ(GetFileVersionInfoSizeW(plain.c_str(), nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\no\\such\\file", nullptr), 0u);
}

}  // namespace
