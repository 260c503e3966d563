// The server's path query against the test server's drive API: which forms
// go out, in which tree, what the answer and the two flags are, and what is
// answered without a request.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/RootInfo.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/DriveService/tests/DriveNodes.h"
#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Thread/FakeClock.h"

namespace {

using tstest::json;

class PathConversion : public DriveOps {
 protected:
  void SetUp() override {
    Start(json::parse(R"({
      "myDrive":[{"name":"Plans","id":"cGxhbnM+Pz8/fA+/","children":[{"name":"b.txt","content":"b"}]},
                 {"name":"a.txt","content":"a"}],
      "sharedFolders":[{"name":"Team","sharedFolderId":"sf-1","resourceLocation":7,
                        "children":[{"name":"x.txt","content":"x"}]}]})"));
  }
};

TEST_F(PathConversion, AsksTheFormThatFitsTheNameFirstAndTheOtherOnlyAfterAMiss) {
  struct Case {
    const char16_t* path;
    std::string expectedId;  // control path, "" for none
    int folder;
    std::vector<std::string> sent;  // filePath values as sent
  } cases[] = {
      {u"\\My Drive\\Plans", "/my/Plans", 1, {"%2FPlans%2F"}},
      {u"\\My Drive\\a.txt", "/my/a.txt", 0, {"%2Fa.txt"}},
      {u"\\My Drive\\Plans\\b.txt", "/my/Plans/b.txt", 0, {"%2FPlans%2Fb.txt"}},
      {u"\\My Drive\\missing.txt", "", -1, {"%2Fmissing.txt", "%2Fmissing.txt%2F"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Platform::Utf16ToUtf8(std::u16string(c.path)));
    s_server->Control("DELETE", "/control/requests");
    int folder = -1, failed = -1;
    const CString id = m_manager->ConvertPathToID(c.path, &folder, &failed);
    EXPECT_EQ(id, c.expectedId.empty() ? CString() : W(m_ids.at(c.expectedId)));
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(failed, 0);
    json log = Requests(c.sent.size());
    ASSERT_EQ(log.size(), c.sent.size()) << log.dump();
    for (size_t i = 0; i < c.sent.size(); ++i) {
      EXPECT_EQ(log[i]["query"], "filePath=" + c.sent[i] + "&service=drive&clientMode=mount");
      EXPECT_EQ(log[i]["headers"]["Content-Type"], "application/json;charset=utf-8");
    }
    if (c.expectedId.empty()) {
      EXPECT_EQ(GetServerLastError(), 4036u);
    } else {
      std::int32_t kind = -1;
      EXPECT_EQ(m_drive->m_PathIDMap.Lookup(c.path, &kind), id);
      EXPECT_EQ(kind, c.folder);
    }
  }
}

TEST_F(PathConversion, AParentNodeLendsItsIdEncodedAndLeavesOnlyTheRestOfThePath) {
  // The seeded id holds "+", "/" and "=": it must reach the server whole.
  AddNode(*m_drive, u"\\My Drive\\Plans", W(m_ids.at("/my/Plans")));
  int failed = -1;
  EXPECT_EQ(m_manager->ConvertPathToID(u"\\My Drive\\Plans\\b.txt", nullptr, &failed), W(m_ids.at("/my/Plans/b.txt")));
  EXPECT_EQ(failed, 0);
  json log = Requests(1);
  ASSERT_EQ(log.size(), 1u) << log.dump();
  EXPECT_EQ(log[0]["query"], "filePath=%2Fb.txt&parentFileId=cGxhbnM%2BPz8%2FfA%2B%2F&service=drive&clientMode=mount");
  // The node is the authority: the id went to it, not to the path map.
  EXPECT_EQ(m_drive->m_NodeMap.Lookup(u"\\My Drive\\Plans\\b.txt"), nullptr);
}

TEST_F(PathConversion, MissesAreRememberedForASecondButOtherFailuresAreNot) {
  int failed = -1;
  EXPECT_EQ(m_manager->ConvertPathToID(u"\\My Drive\\gone", nullptr, &failed), CString());
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(m_manager->ConvertPathToID(u"\\My Drive\\gone", nullptr, &failed), CString());
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(Requests(2).size(), 2u);  // both forms once, the repeat sent nothing

  // desktop.ini never reaches the server, in any case of letters.
  EXPECT_EQ(m_manager->ConvertPathToID(u"\\My Drive\\Plans\\Desktop.INI", nullptr, &failed), CString());
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(Requests(2).size(), 2u);

  // A server failure is no miss: flagged, and asked again the next time.
  s_server->Control("PUT", "/control/faults",
                    {{"rules", {{{"path", "/rl/7/v1/files"}, {"kind", "error"}, {"status", 500},
                                 {"code", "INTERNAL_SERVER_ERROR"}, {"description", "boom"}, {"times", 2}}}}});
  s_server->Control("DELETE", "/control/requests");
  EXPECT_EQ(m_manager->ConvertPathToID(u"\\My Drive\\a.txt", nullptr, &failed), CString());
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(Requests(2).size(), 2u);
  EXPECT_EQ(m_manager->ConvertPathToID(u"\\My Drive\\a.txt", nullptr, &failed), W(m_ids.at("/my/a.txt")));
  EXPECT_EQ(failed, 0);
}

TEST_F(PathConversion, AListingThatNamesAMissedPathEndsItsMissInAnyCase) {
  // The clock stands: only the listing can end the misses.
  Platform::FakeClock& clock = Platform::FakeClock::Install(5000);
  int failed = -1;
  for (const char16_t* path : {u"\\My Drive\\Plans\\new.txt", u"\\My Drive\\Plans\\NEW.TXT", u"\\My Drive\\Plans\\gone"})
    EXPECT_EQ(m_manager->ConvertPathToID(path, nullptr, &failed), CString());
  const json made = s_server->Control("POST", "/control/change",
                                      {{"op", "write"}, {"path", "/my/Plans/new.txt"}, {"content", "n"}, {"push", false}});
  const CString id = W(made["id"].get<std::string>());
  CResourceObjectList list;
  ASSERT_TRUE(m_manager->PROPFIND(u"\\My Drive\\Plans", list, 1, nullptr));
  s_server->Control("DELETE", "/control/requests");
  EXPECT_EQ(m_manager->ConvertPathToID(u"\\My Drive\\Plans\\new.txt", nullptr, &failed), id);
  EXPECT_EQ(m_manager->ConvertPathToID(u"\\My Drive\\Plans\\NEW.TXT", nullptr, &failed), id);
  EXPECT_EQ(Requests(2).size(), 2u);
  // What the listing did not name is still missing, and asked for no more.
  s_server->Control("DELETE", "/control/requests");
  EXPECT_EQ(m_manager->ConvertPathToID(u"\\My Drive\\Plans\\gone", nullptr, &failed), CString());
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(Requests().size(), 0u);
  (void)clock;
  Platform::FakeClock::Uninstall();
}

TEST_F(PathConversion, PathsInARegisteredRootAreAskedInThatRootsTreeAndUnknownRootsAreDenied) {
  auto root = std::make_shared<SharedFolderRootInfo>();
  root->m_strRootFileId = W(m_ids.at("/sf/Team"));
  root->m_strRootId = u"sf-1";
  root->m_nResourceLocation = 7;
  // Registered a second time under the same name: the server knows it as "Team".
  m_drive->m_RootInfoMap.Insert(u"\\Collaborative Drive\\Team", std::make_shared<SharedFolderRootInfo>());
  root->m_strClientPath = m_drive->m_RootInfoMap.Insert(u"\\Collaborative Drive\\Team", root).finalPath;
  ASSERT_EQ(root->m_strClientPath, CString(u"\\Collaborative Drive\\Team (1)"));

  int folder = -1, failed = -1;
  EXPECT_EQ(m_manager->ConvertPathToID(u"\\Collaborative Drive\\Team (1)\\x.txt", &folder, &failed),
            W(m_ids.at("/sf/Team/x.txt")));
  EXPECT_EQ(failed, 0);
  json log = Requests(1);
  ASSERT_EQ(log.size(), 1u) << log.dump();
  EXPECT_EQ(log[0]["path"], "/rl/7/v1/files");
  EXPECT_EQ(log[0]["query"], "filePath=%2FTeam%2Fx.txt&sharedFolderId=sf-1&service=drive&clientMode=mount");

  s_server->Control("DELETE", "/control/requests");
  EXPECT_EQ(m_manager->ConvertPathToID(u"\\Collaborative Drive\\Other\\x.txt", nullptr, &failed), CString());
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(GetServerLastError(), 4023u);
  // An unknown root costs the three root lists once, then no path query.
  log = Requests();
  ASSERT_EQ(log.size(), 3u) << log.dump();
  EXPECT_EQ(log[0]["path"], "/v1/shared-folders");
  EXPECT_EQ(log[1]["path"], "/v1/share-drives");
  EXPECT_EQ(log[2]["path"], "/v1/collabo-drives");
}

TEST_F(PathConversion, ASyncCopyWithoutADriveAsksTheOwnDrive) {
  TestManager copy(*m_account, "000000000103", ServiceTypeSync);
  int folder = -1, failed = -1;
  EXPECT_EQ(copy.ConvertPathToID(u"\\My Drive\\Plans", &folder, &failed), W(m_ids.at("/my/Plans")));
  EXPECT_EQ(folder, 1);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(copy.ConvertPathToID(u"\\Collaborative Drive\\Team\\x.txt", nullptr, &failed), CString());
  EXPECT_EQ(failed, 1);
  json log = Requests(1);
  ASSERT_EQ(log.size(), 1u) << log.dump();
  EXPECT_EQ(log[0]["query"], "filePath=%2FPlans%2F&service=drive&clientMode=sync");
}

}  // namespace
