/*
 * Checks the folder names of the drive's areas for several UI languages, and the test that
 * recognises office extensions. The names are built afresh for each language id by
 * MakeDriveAreaNames, so the rows don't affect one another. The extension check takes the text
 * with its dot and accepts only an exact match.
 */
#include "contextmenu/DriveAreaNames.h"

#include <gtest/gtest.h>

#include "contextmenu/DocumentExtensions.h"
#include "Platform/Text/CodePage.h"

namespace {

// 1036 has no names of its own and must give the same ones as 1033. The Chinese and Japanese rows
// also keep the English Share and Favorite.
TEST(DriveAreaNames, FollowTheUILanguage) {
  struct Case {
    LANGID language;
    const char16_t* myDrive;
    const char16_t* share;
    const char16_t* favorite;
    const char16_t* collaborative;
    const char16_t* message;
  } cases[] = {
      {1042, u"\\내 드라이브", u"\\공유", u"\\즐겨찾기", u"\\공용 드라이브", u"\\메시지방"},
      {1033, u"\\My Drive", u"\\Share", u"\\Favorite", u"\\Collaborative Drive", u"\\Message"},
      {1041, u"\\マイドライブ", u"\\Share", u"\\Favorite", u"\\共有ドライブ", u"\\トークルーム"},
      {2052, u"\\我的Drive", u"\\Share", u"\\Favorite", u"\\共用Drive", u"\\聊天室"},
      {1028, u"\\我的Drive", u"\\Share", u"\\Favorite", u"\\共用Drive", u"\\聊天室"},
      {1036, u"\\My Drive", u"\\Share", u"\\Favorite", u"\\Collaborative Drive", u"\\Message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    const DriveAreaNames names = MakeDriveAreaNames(c.language);
    EXPECT_EQ(names.MyDrivePath, c.myDrive);
    // Adding 1 skips the leading backslash, so "\\My Drive" is compared as "My Drive".
    EXPECT_EQ(names.MyDriveName, c.myDrive + 1);
    EXPECT_EQ(names.SharePath, c.share);
    EXPECT_EQ(names.FavoritePath, c.favorite);
    EXPECT_EQ(names.CollaborativeDrivePath, c.collaborative);
    EXPECT_EQ(names.MessagePath, c.message);
    EXPECT_EQ(names.MessageName, c.message + 1);
    // These subfolder names stay the same in every row; only the My Drive part in front changes.
    EXPECT_EQ(names.AutoUploadPath, CString(c.myDrive) + u"\\자동 올리기");
    EXPECT_EQ(names.CertificatePath, CString(c.myDrive) + u"\\NPKI");
    EXPECT_EQ(names.ProtectedOriginalPath, CString(c.myDrive) + u"\\[Protected Original File]");
  }
  const DriveAreaNames korean = MakeDriveAreaNames(1042);
  EXPECT_EQ(korean.SharedPath, u"\\공유\\공유받은");
  EXPECT_EQ(korean.SharedName, u"공유받은");
  const DriveAreaNames japanese = MakeDriveAreaNames(1041);
  EXPECT_EQ(japanese.RecycleBinPath, u"\\Recycle Bin");
  EXPECT_EQ(japanese.InformationPath, u"\\Information");
  EXPECT_EQ(japanese.InternalDataPath, u"\\マイドライブ\\##__[INTERNAL_DATA]__##");
}

// The refused texts are near misses of ".pdf": other case, no dot, one letter short, one letter
// long, and empty.
TEST(DocumentExtensions, AreWholeLowerCaseTexts) {
  struct Case {
    const char16_t* extension;
    bool office;
  } cases[] = {{u".pdf", true}, {u".hwpx", true}, {u".show", true}, {u".txt", true},   {u".PDF", false},
               {u"pdf", false}, {u".pd", false},  {u".pdfx", false}, {u"", false}};
  for (const Case& c : cases) EXPECT_EQ(IsOfficeExtension(c.extension), c.office) << Platform::Utf16ToUtf8(c.extension);
}

}  // namespace
