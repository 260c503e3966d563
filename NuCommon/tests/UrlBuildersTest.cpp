/*
 * Checks the addresses that KelmoDriveServerMode builds by comparing each with its full expected
 * string. The fixture prepares one mode object for the stage hosts; the first two tests collect
 * built and expected addresses in a local table and then walk through it, while the last calls
 * static functions directly. Since whole strings are compared, a change in parameter order, in
 * escaping or in the closing service parameter shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include "NuCommon/KelmoDriveServerMode.h"
#include "ProductEnvironment.h"

using namespace NuUtility;

namespace {

class UrlBuilders : public ProductEnvironment {
 protected:
  void SetUp() override {
    ProductEnvironment::SetUp();
    // "Stage" goes with the stage hosts in kApi and kWeb, so the three must change together.
    m_mode.Initialize(u"Stage", u"TK", u"kelmo");
  }
  KelmoDriveServerMode m_mode;
};

constexpr char16_t kApi[] = u"https://stage-api.kelmo.example";
constexpr char16_t kWeb[] = u"https://stage.drive.kelmo.example";

}  // namespace

// Paths, cursors and keywords go in already percent-encoded and must come out unchanged: the
// cursor c%3D stays c%3D, where a second encoding would give c%253D. An empty cursor or file type
// leaves its parameter out.
TEST_F(UrlBuilders, RestAddresses) {
  const KelmoDriveServerMode& m = m_mode;
  // A CString, so that + can join the literals below to it; two plain char16_t arrays cannot be
  // added.
  const CString api = kApi;
  // The GetFileByPathUrl rows fix which id enters the query. A last argument of P7 gives
  // parentFileId=P7 and drops D9; where it is empty or a VIRTUAL_ name, the third argument picks
  // the parameter: 1 gives sharedFolderId, 2 shareDriveId, 3 collaboDriveId and 0 none.
  struct Case {
    CString url;
    CString expected;
  } cases[] = {
      {m.GetFileInfoUrl(3, u"F1"), api + u"/rl/3/v1/files/F1?service=drive"},
      {m.GetUserMeUrl(false),
       api + u"/v1/users/me?expandFields=userDetail,serviceFunction,domainSetting,isDriveAdministrator&service=drive"},
      {m.GetUserMeUrl(true), api + u"/v1/users/me?expandFields=serviceFunction&service=drive"},
      {m.GetFileListUrl(u"P", 1, u"", 50, u""),
       api + u"/rl/1/v1/files?parentFileId=P&orderBy=fileName%20asc&count=50&service=drive"},
      {m.GetFileListUrl(u"P", 1, u"FOLDER", 50, u"c%3D"),
       api + u"/rl/1/v1/files?parentFileId=P&orderBy=fileName%20asc&count=50&cursor=c%3D&fileType=FOLDER&service=drive"},
      {m.GetFileByPathUrl(2, u"%2Fa", 3, u"D9", u"VIRTUAL_MESSAGE_ROOM_FOLDERS_ID"),
       api + u"/rl/2/v1/files?filePath=%2Fa&collaboDriveId=D9&service=drive"},
      {m.GetFileByPathUrl(2, u"%2Fa", 1, u"S1", u"VIRTUAL_COLLABORATIVE_DRIVES_ID"),
       api + u"/rl/2/v1/files?filePath=%2Fa&sharedFolderId=S1&service=drive"},
      {m.GetFileByPathUrl(2, u"%2Fa", 2, u"D9", u"P7"), api + u"/rl/2/v1/files?filePath=%2Fa&parentFileId=P7&service=drive"},
      {m.GetFileByPathUrl(2, u"%2Fa", 2, u"D9", u""), api + u"/rl/2/v1/files?filePath=%2Fa&shareDriveId=D9&service=drive"},
      {m.GetFileByPathUrl(0, u"%2Fa", 0, u"D9", u""), api + u"/rl/0/v1/files?filePath=%2Fa&service=drive"},
      {m.GetFileSearchUrl(4, u"a%25b"), api + u"/rl/4/v1/files/search?type=fileName&keyword=a%25b&service=drive"},
      {m.GetCreateFolderUrl(1, u"P"), api + u"/rl/1/v1/files/P/createfolder?service=drive"},
      {m.GetSharedFolderListUrl(u""), api + u"/v1/shared-folders?count=100&service=drive"},
      {m.GetSharedFolderListUrl(u"N"), api + u"/v1/shared-folders?count=100&cursor=N&service=drive"},
      {m.GetRenameUrl(u"F", 5), api + u"/rl/5/v1/files/F/rename?suffixOnDuplicate=true&service=drive"},
      {m.GetDeleteUrl(5, u"F"), api + u"/rl/5/v1/files/F?service=drive"},
      {m.GetQuotaUrl(), api + u"/v1/users/me/quota?service=drive"},
      {m.GetCopyUrl(u"F"), api + u"/v1/files/F/copy?service=drive"},
      {m.GetCheckUploadUrl(u"P", 6), api + u"/rl/6/v1/files/P?service=drive"},
      {m.GetPathHierarchyUrl(u"F", 6), api + u"/rl/6/v1/files/F/path-hierarchy?service=drive"},
      {m.GetModifiedFoldersUrl(7, u"F", 1700000000123LL),
       api + u"/rl/7/v1/files/F/modifiedFolders?baseTime=1700000000123&count=1000&service=drive"},
      {m.GetUpdateModifiedTimeUrl(u"F", 7), api + u"/rl/7/v1/files/F/updateModifiedTime?service=drive"},
      {m.GetKickOutUrl(), api + u"/v1/addon-clients/kick-out?service=drive"},
      {m.GetResourceLocationsUrl(u"A,B"), api + u"/v1/resource-locations?fileIds=A,B"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong row.
  for (const Case& c : cases) EXPECT_EQ(c.url, c.expected);
}

// Percent signs in a resource key must come through literally. The key 50%d%s%%x would be mangled
// if a builder used it as a printf-style format, where %d and %s take arguments and %% shrinks to
// %.
TEST_F(UrlBuilders, WebPagesAndLandingLinks) {
  const KelmoDriveServerMode& m = m_mode;
  const CString web = kWeb;
  // A location of 0 leaves resourceLocation out, while 12 gives resourceLocation=12. Lists are
  // joined in two ways: mail keys repeat the parameter (key=k1&key=k2), lock keys share one (a|b).
  struct Case {
    CString url;
    CString expected;
  } cases[] = {
      {m.GetShareRootPageUrl(), web + u"/drive/web/share/root"},
      {m.GetMySettingsPageUrl(), web + u"/settings/my"},
      {m.GetPersonalInfoSettingsUrl(), u"https://stage.contact.kelmo.example/v2/personal-info-settings"},
      {m.GetPassToMailUrl({}), web + u"/passToMail?&service=drive"},
      {m.GetPassToMailUrl({u"k1", u"k2"}), web + u"/passToMail?key=k1&key=k2&service=drive"},
      {m.GetTrashLandingUrl(), web + u"/drive/web/landing?cmd=trash&service=drive"},
      {m.GetRootLandingUrl(), web + u"/drive/web/landing?cmd=openPage&resourceKey=root&service=drive"},
      {m.GetOpenPageLandingUrl(u"K", 0), web + u"/drive/web/landing?cmd=openPage&resourceKey=K&service=drive"},
      {m.GetOpenPageLandingUrl(u"K", 12),
       web + u"/drive/web/landing?cmd=openPage&resourceKey=K&resourceLocation=12&service=drive"},
      {m.GetFileLockLandingUrl({u"a", u"b"}), web + u"/drive/web/landing?cmd=fileLock&resourceKeys=a|b&service=drive"},
      {m.GetOpenPageLandingUrl(u"50%d%s%%x", 0),
       web + u"/drive/web/landing?cmd=openPage&resourceKey=50%d%s%%x&service=drive"},
      {m.GetLandingUrl(LandingRequest(u"linkShare", u"K", 3)),
       web + u"/drive/web/landing?cmd=linkShare&resourceKey=K&resourceLocation=3&service=drive"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.url, c.expected);
}

TEST_F(UrlBuilders, SupportPagesByLanguage) {
  EXPECT_EQ(KelmoDriveServerMode::GetHelpSiteUrl(0), u"https://help.kelmo.example/ko/");
  EXPECT_EQ(KelmoDriveServerMode::GetHelpSiteUrl(2), u"https://help.kelmo.example/ja/");
  EXPECT_EQ(KelmoDriveServerMode::GetHelpSiteUrl(1), u"https://help.kelmo.example/en/");
  EXPECT_EQ(KelmoDriveServerMode::GetContactUrl(0, true), u"https://support.kelmo.example/kr/service");
  EXPECT_EQ(KelmoDriveServerMode::GetContactUrl(2, true), u"https://inquiry.kelmo.example/adminInquiry");
  EXPECT_EQ(KelmoDriveServerMode::GetContactUrl(3, true), u"https://support.kelmo.example/en/member");
  // With false, language 0 gets the same address as GetHelpSiteUrl(0), while 2 and 1 lead to sites
  // other than their help pages.
  EXPECT_EQ(KelmoDriveServerMode::GetContactUrl(0, false), u"https://help.kelmo.example/ko/");
  EXPECT_EQ(KelmoDriveServerMode::GetContactUrl(2, false), u"https://jp.kelmo.example/");
  EXPECT_EQ(KelmoDriveServerMode::GetContactUrl(1, false), u"https://www.kelmo.example/en/");
}
