/*
 * Checks how the mode text becomes host prefixes and how it selects the provider that supplies
 * hosts, database paths and page addresses. Parsing is tested alone first, then Initialize with a
 * given text, then Load, which takes the text from Application.ini. The last test compares the
 * addresses built by the real provider. Database paths lie below the accounts folder, which the
 * fixture keeps in a temporary root.
 */
#include <gtest/gtest.h>

#include "NuCommon/ProductFolders.h"
#include "NuCommon/ServerModeInfo.h"
#include "ProductEnvironment.h"

using namespace NuUtility;

TEST(ServerMode, ModeTextsAndPrefixes) {
  struct Case {
    const char16_t* text;
    std::int32_t mode;
    const char16_t* host;
    const char16_t* web;
    const char16_t* contact;
  } cases[] = {
      {u"stage", Stage, u"stage-", u"stage.", u"stage."}, {u"STAGE", Stage, u"stage-", u"stage.", u"stage."},
      {u"Stage", Stage, u"stage-", u"stage.", u"stage."}, {u"qa", Alpha, u"alpha-", u"alpha.", u"alpha-"},
      {u"alpha", Alpha, u"alpha-", u"alpha.", u"alpha-"}, {u"Dev", Dev, u"dev-", u"dev.", u"dev-"},
      {u"REAL", Real, u"", u"", u""},                     {u"production", Real, u"", u"", u""},
      {u"", Real, u"", u"", u""},
  };
  // Case is ignored and "qa" is another word for Alpha. Unknown or empty text means Real, which
  // has no prefixes.
  for (const Case& c : cases) {
    const ServerModePrefixes p = ParseServerMode(c.text);
    EXPECT_EQ(p.mode, c.mode) << CStringA(c.text).GetString();
    EXPECT_EQ(p.hostPrefix, c.host);
    EXPECT_EQ(p.webHostPrefix, c.web);
    EXPECT_EQ(p.contactHostPrefix, c.contact);
  }
}

using ServerModeInfoTest = ProductEnvironment;

TEST_F(ServerModeInfoTest, TheModeChoosesTheProviderAndItsDatabases) {
  const CString accounts(GetAppDataAccountsDir());
  struct Case {
    const char16_t* mode;
    const char16_t* suffix;
    const char16_t* webHost;
    const char16_t* apiHost;
  } cases[] = {
      {u"stage", u"_Stage", u"stage.www.quillet.example", u"stage-api.quillet.example"},
      {u"STAGE", u"_Stage", u"stage.www.quillet.example", u"stage-api.quillet.example"},
      {u"qa", u"_QA", u"alpha.www.quillet.example", u"alpha-api.quillet.example"},
      {u"Dev", u"", u"www.quillet.example", u"api.quillet.example"},
      {u"REAL", u"", u"www.quillet.example", u"api.quillet.example"},
      {u"", u"", u"www.quillet.example", u"api.quillet.example"},
  };
  // For "qa" the databases carry _QA while the hosts carry alpha. "Dev" has prefixes of its own in
  // the parser, but here it gets the same hosts and unsuffixed databases as REAL.
  for (const Case& c : cases) {
    CServerModeInfo info;
    info.Initialize(c.mode);
    ASSERT_TRUE(info.provider);
    EXPECT_EQ(info.provider->webHost, c.webHost);
    EXPECT_EQ(info.provider->apiHost, c.apiHost);
    EXPECT_EQ(info.provider->GetFolderSyncDbPath(), accounts + u"\\folder_sync" + c.suffix + u".db");
    // The account id becomes a folder, so each account has its own sync database, while
    // folder_sync lies directly in the accounts folder.
    EXPECT_EQ(info.provider->GetSyncInfoDbPath("acc"), accounts + u"\\acc\\sync_info" + c.suffix + u".db");
  }
  EXPECT_EQ(accounts.Right(27), u"\\Tavvo Kelmo Drive\\Accounts");
}

TEST_F(ServerModeInfoTest, LoadReadsTheServerMode) {
  WriteIni(u"SERVER", u"MODE", u"Stage");
  CServerModeInfo info;
  info.Load();
  EXPECT_EQ(info.prefixes.mode, Stage);
  // The two stage hosts could come from another class with the same strings, so the concrete type
  // is checked.
  EXPECT_NE(dynamic_cast<QuilletStageServerApi*>(info.provider.get()), nullptr);
}

TEST_F(ServerModeInfoTest, UrlsOfTheRealProvider) {
  CServerModeInfo info;
  info.Initialize(u"REAL");
  // The address may name either thumbnail host, so several calls are made and both hosts are
  // accepted.
  for (int i = 0; i < 8; ++i) {
    const CString url = info.provider->GetThumbnailUrl(42, u"tok", 120, false);
    EXPECT_TRUE(url == u"https://thumb1.quillet.example/42?type=w120&token=tok" ||
                url == u"https://thumb2.quillet.example/42?type=w120&token=tok")
        << CStringA(url).GetString();
  }
  // Comparing the last 19 characters leaves out the host, which can differ. An empty token drops
  // the whole parameter, and the true flag gives a fixed type in place of the width 120.
  EXPECT_EQ(info.provider->GetThumbnailUrl(42, u"", 120, true).Right(19), u"/42?type=m740_390_2");
  EXPECT_EQ(info.provider->GetSmallThumbnailUrl(7, u"").Right(16), u"/7?type=f200_200");
  EXPECT_EQ(info.provider->GetMyPageUrl(), u"https://www.quillet.example/#/my");
  // The path is passed already encoded and goes in unchanged: encoding it again would turn %2F
  // into %252F.
  EXPECT_EQ(info.provider->GetEncryptUrl(u"%2Fa%25"), u"https://www.quillet.example/forward?cmd=encrypt&path=%2Fa%25");
  // The path comes first in the call but last in the address, with its slashes kept. The numbers
  // 1, 2, 3 and 4 become useridx, owneridx, shareno and owneridcnum, so swapping two arguments
  // would show up here.
  EXPECT_EQ(info.provider->GetSharedFileDownloadUrl(u"/d/a.b.txt", u"u", 1, u"o", 2, 3, 4),
            u"https://down.quillet.example/Share/GetFileDown.orbdrive?userid=u&useridx=1&ownerid=o&owneridx=2"
            u"&shareno=3&owneridcnum=4&attachment=1&subpath=/d/a.b.txt");
  EXPECT_EQ(info.provider->GetSessionSignOutUrl("dev1"), "https://session.quillet.example/session/logout.api?deviceId=dev1");
  EXPECT_EQ(info.provider->GetLegacyInfoUrl(u"k%2F"),
            u"https://api.quillet.example/service/addon/file/getLegacyInfo?resourceKey=k%2F");
}
