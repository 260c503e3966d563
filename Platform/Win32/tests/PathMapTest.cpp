/*
 * Checks the mapping between Windows and native paths in both directions, plus the test for native
 * names that have a Windows form. A table drives ToNativePath through drive, rooted, relative,
 * network and malformed paths. The drive test changes a process-wide registration and then takes
 * it back, so its steps depend on their order.
 */
#include <gtest/gtest.h>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"
#include "TempRoot.h"

using PathMap = TempRoot;

TEST_F(PathMap, WindowsPathsMapToNativeOnes) {
  const std::string home = native_ + "/home";
  struct Case {
    std::u16string_view path;
    DWORD error;
    std::string native;
  };
  // Dot parts are resolved as text: in C:\a\.\b\..\c the dot is dropped and b is cancelled, giving
  // /a/c, while .. at the root stays at the root. Drives other than C: land in a per-letter folder
  // under HOME, with the letter in upper case.
  const Case cases[] = {
      {u"C:\\home\\ann\\Docs\\a.txt", ERROR_SUCCESS, "/home/ann/Docs/a.txt"},
      {u"c:/home/ann", ERROR_SUCCESS, "/home/ann"},
      {u"C:\\", ERROR_SUCCESS, "/"},
      {u"C:", ERROR_SUCCESS, "/"},
      {u"C:\\a\\\\b\\", ERROR_SUCCESS, "/a/b/"},
      {u"C:\\a\\.\\b\\..\\c", ERROR_SUCCESS, "/a/c"},
      {u"C:\\..\\x", ERROR_SUCCESS, "/x"},
      {u"\\\\?\\C:\\long\\path", ERROR_SUCCESS, "/long/path"},
      {u"\\usr\\lib", ERROR_SUCCESS, "/usr/lib"},
      {u"rel\\a.txt", ERROR_SUCCESS, "rel/a.txt"},
      {u"D:\\Shared\\x.doc", ERROR_SUCCESS, home + "/KelmoDrive-D/Shared/x.doc"},
      {u"e:\\", ERROR_SUCCESS, home + "/KelmoDrive-E/"},
      {u"\\\\?\\UNC\\server\\share\\a", ERROR_BAD_NETPATH, ""},
      {u"\\\\server\\share\\a", ERROR_BAD_NETPATH, ""},
      {u"\\\\.\\pipe\\x", ERROR_BAD_NETPATH, ""},
      {u"", ERROR_INVALID_NAME, ""},
      {u"1:\\x", ERROR_INVALID_NAME, ""},
  };
  for (const Case& c : cases) {
    // The filler shows that a failed call clears its output, since the error rows expect an empty
    // string.
    std::string native = "unchanged";
    EXPECT_EQ(Platform::ToNativePath(c.path, native), c.error) << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(native, c.native) << std::string(c.path.begin(), c.path.end());
  }
}

TEST_F(PathMap, DriveFoldersCanBeRegisteredAndMapBack) {
  // Registered with a small letter and a trailing slash, yet found as K: and joined with a single
  // slash.
  Platform::SetDriveMountFolder(u'k', u"/mnt/drive-k/");
  std::string native;
  EXPECT_EQ(Platform::ToNativePath(u"K:\\Team\\plan.txt", native), ERROR_SUCCESS);
  EXPECT_EQ(native, "/mnt/drive-k/Team/plan.txt");
  EXPECT_EQ(Platform::FromNativePath("/mnt/drive-k/Team/plan.txt"), u"K:\\Team\\plan.txt");
  EXPECT_EQ(Platform::FromNativePath("/mnt/drive-k"), u"K:\\");
  EXPECT_EQ(Platform::FromNativePath("/mnt/drive-kx/a"), u"C:\\mnt\\drive-kx\\a");  // not inside the folder
  // An empty folder drops the registration, so K: falls back to its folder under HOME.
  Platform::SetDriveMountFolder(u'K', u"");
  EXPECT_EQ(Platform::ToNativePath(u"K:\\a", native), ERROR_SUCCESS);
  EXPECT_EQ(native, native_ + "/home/KelmoDrive-K/a");
  EXPECT_EQ(Platform::FromNativePath(native), u"K:\\a");
  EXPECT_EQ(Platform::FromNativePath("/etc/hosts"), u"C:\\etc\\hosts");
  EXPECT_EQ(Platform::FromNativePath("rel/x"), u"rel\\x");
}

TEST_F(PathMap, OnlyNamesWithoutBackslashAndWithValidUtf8AreRepresentable) {
  EXPECT_TRUE(Platform::IsRepresentableName("/x", "plain name.txt"));
  EXPECT_TRUE(Platform::IsRepresentableName("/x", "\xed\x95\x9c.txt"));  // Korean syllable
  EXPECT_FALSE(Platform::IsRepresentableName("/x", "a\\b"));
  // The byte 0xFF cannot occur in UTF-8.
  EXPECT_FALSE(Platform::IsRepresentableName("/x", "bad\xff"));
}
