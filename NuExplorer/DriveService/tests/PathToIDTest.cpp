// Path-to-id resolution against the test server: which tier answers, what
// the drive's maps say about absent items, the once-per-manager probe
// searches, one item by id and the numeric id inside a file id.
#include <json/json.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/DriveService/tests/DriveNodes.h"
#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "Platform/Text/CodePage.h"
#include "security/Base64.h"

namespace {

using tstest::json;

// The seed gives two folders a probe name in different case ("desktop.ini" under Team,
// "Desktop.ini" under Other) beside README, which is no probe name, so the tests can tell a search
// hit from an ordinary lookup. Expected ids come from m_ids by seed path, such as "/my/Team".
class PathToID : public DriveOps {
 protected:
  void SetUp() override {
    Start(json::parse(R"({
      "myDrive":[{"name":"Team","children":[{"name":"desktop.ini","content":"x"},{"name":"README","content":"r"}]},
                 {"name":"Other","children":[{"name":"Desktop.ini","content":"y"}]},
                 {"name":"a.txt","content":"a"}]})"));
  }

  // allowAbsent has no default, so each test states whether "absent" may be answered from what is
  // known locally; folder and failed stay null when a test does not check them.
  CString Resolve(const CString& path, int allowAbsent, DWORD* folder = nullptr, int* failed = nullptr) {
    return m_manager->PathToID(path, folder, failed, allowAbsent);
  }
};

TEST_F(PathToID, FixedIdsEmptyPathsAndSeparatorsAreAnsweredWithoutARequest) {
  struct Case {
    const char16_t* path;
    const char16_t* id;
    DWORD folder;
    int failed;
  } cases[] = {
      {u"\\My Drive", u"root", 1, 0},      {u"/My Drive/", u"root", 1, 0}, {u"\\my drive\\", u"root", 1, 0},
      {u"\\Recycle Bin", u"", 1, 0},        {u"\\", u"", 0, 1},             {u"", u"", 0, 1},
      {u"\\desktop.ini", u"", 0, 0},        {u"\\AUTORUN.INF\\", u"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Platform::Utf16ToUtf8(std::u16string(c.path)));
    // Starting both at 7, a value no row expects, shows that PathToID writes the two results even
    // when it answers with an empty id.
    DWORD folder = 7;
    int failed = 7;
    EXPECT_EQ(Resolve(c.path, 0, &folder, &failed), CString(c.id));
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(failed, c.failed);
    if (c.failed) EXPECT_EQ(GetServerLastError(), 100006u);
  }
  EXPECT_EQ(Requests().size(), 0u);
}

TEST_F(PathToID, TheDrivesMapsAnswerWhatTheyKnowAndSendTheRestToTheServer) {
  AddNode(*m_drive, u"\\My Drive\\Team", W(m_ids.at("/my/Team")), 2, true);
  AddNode(*m_drive, u"\\My Drive\\a.txt", W(m_ids.at("/my/a.txt")), 3);
  // An empty id in the node and "stale" in the path map make the two disagree, which the
  // CachePathToID check below needs.
  AddNode(*m_drive, u"\\My Drive\\pending", CString(), 2);
  m_drive->m_PathIDMap.SetAt(u"\\My Drive\\pending", 1, u"stale");
  // No node has this path, so "id-mapped" can come from m_PathIDMap alone.
  m_drive->m_PathIDMap.SetAt(u"\\My Drive\\mapped", 1, u"id-mapped");

  DWORD folder = 0;
  EXPECT_EQ(Resolve(u"/My Drive/Team/", 1, &folder), W(m_ids.at("/my/Team")));
  EXPECT_EQ(folder, 1u);
  EXPECT_EQ(Resolve(u"\\My Drive\\mapped", 1, &folder), CString(u"id-mapped"));
  EXPECT_EQ(folder, 1u);
  // Below a listed folder an unlisted name is absent, below a file always.
  EXPECT_EQ(Resolve(u"\\My Drive\\Team\\nothing.txt", 1), CString());
  // Even with allowAbsent 0 this is settled without a request, since a.txt is a file and can have
  // no children.
  EXPECT_EQ(Resolve(u"\\My Drive\\a.txt\\x", 0), CString());
  EXPECT_EQ(Requests().size(), 0u);

  // A node without an id is asked of the server, and its stale map entry goes.
  EXPECT_EQ(m_manager->CachePathToID(u"\\My Drive\\pending", nullptr, 1), CString(u"-1"));
  EXPECT_EQ(m_drive->m_PathIDMap.Lookup(u"\\My Drive\\pending"), CString(u"-1"));

  // Without allowAbsent, or while a clear of the folder is pending, the
  // server is asked (both forms of a missing name).
  EXPECT_EQ(Resolve(u"\\My Drive\\Team\\nothing.txt", 0), CString());
  EXPECT_EQ(Requests(2).size(), 2u);
  s_server->Control("DELETE", "/control/requests");
  // With the clear pending, Team's listing no longer proves absence: the kind of lookup with
  // allowAbsent 1 that sent nothing above now sends two requests.
  m_drive->m_NodeMap.Lookup(u"\\My Drive\\Team")->m_RefreshInfos.push_back({RT_CLEAR, nullptr, CString(), true});
  EXPECT_EQ(Resolve(u"\\My Drive\\Team\\other.txt", 1), CString());
  EXPECT_EQ(Requests(2).size(), 2u);
}

TEST_F(PathToID, ProbeNamesAreFoundInEveryFolderThroughSixSearchesPerManager) {
  DWORD folder = 7;
  // "Desktop.INI" finds "desktop.ini", so the name is matched without regard to case.
  EXPECT_EQ(Resolve(u"\\My Drive\\Team\\Desktop.INI", 1, &folder), W(m_ids.at("/my/Team/desktop.ini")));
  EXPECT_EQ(folder, 0u);
  json log = Requests(7);
  ASSERT_EQ(log.size(), 7u) << log.dump();  // six searches, then the parent's path query
  const char* probes[] = {".svn", ".git", "head", "desktop.ini", "folder.gif", "folder.jpg"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(log[i]["path"], "/rl/7/v1/files/search");
    EXPECT_EQ(log[i]["query"],
              std::string("type=fileName&keyword=") + probes[i] + "&service=drive&clientMode=mount");
  }
  s_server->Control("DELETE", "/control/requests");
  // The searches go by file name and not by folder, so the hit under Other was already gathered by
  // the lookup under Team and no search is repeated.
  EXPECT_EQ(Resolve(u"\\My Drive\\Other\\desktop.ini", 1), W(m_ids.at("/my/Other/Desktop.ini")));
  EXPECT_EQ(Resolve(u"\\My Drive\\Team\\.git", 1), CString());  // no such probe hit: absent
  EXPECT_EQ(Resolve(u"\\My Drive\\Team\\.git", 0), CString());  // now the server says so
  log = Requests();
  for (const json& entry : log) EXPECT_NE(entry["path"], "/rl/7/v1/files/search") << log.dump();

  // Other names never go to the search.
  EXPECT_EQ(m_manager->SparsePathToID(u"\\My Drive\\Team\\README", nullptr, 1), CString(u"-1"));
}

TEST_F(PathToID, OneItemByIdAsksForCapabilitiesOnlyWhenMounted) {
  Json::Value item;
  ASSERT_TRUE(m_manager->LookupSingleItem(7, W(m_ids.at("/my/a.txt")), item));
  EXPECT_EQ(item["fileName"].asString(), "a.txt");
  TestManager sync(*m_account, "000000000203", ServiceTypeSync);
  ASSERT_TRUE(sync.LookupSingleItem(7, W(m_ids.at("/my/a.txt")), item));
  EXPECT_FALSE(sync.LookupSingleItem(7, u"bm8tc3VjaA", item));
  EXPECT_EQ(GetServerLastError(), 4036u);
  json log = Requests(3);
  ASSERT_EQ(log.size(), 3u) << log.dump();
  // The fixture's manager runs in mount mode and the second one in sync mode, hence expandFields
  // in the first query alone. The third request is the lookup that fails with 4036.
  EXPECT_EQ(log[0]["query"], "service=drive&clientMode=mount&expandFields=capabilities");
  EXPECT_EQ(log[1]["query"], "service=drive&clientMode=sync");
}

TEST_F(PathToID, TheNumericIdIsTheSecondFieldOfTheDecodedId) {
  // The ids are passed without their "=" padding. "7|99" is 4 bytes, coded as 8 characters with
  // two "=", so 6 reach the decoder, which must accept a length that is no multiple of four.
  auto encode = [](const char* text) {
    CStringA coded = OrbCommon::Base64Encode(CStringA(text));
    coded.TrimRight('=');
    return CString(Platform::Utf8ToUtf16(std::string(coded.GetString())).c_str());
  };
  EXPECT_EQ(FileIdToNumericId(encode("7|1234|x")), 1234);
  EXPECT_EQ(FileIdToNumericId(encode("7|99")), 99);
  // The comma is passed over as a digit separator; it does not end the number at 1.
  EXPECT_EQ(FileIdToNumericId(encode("7|1,234|x")), 1234);
  EXPECT_EQ(FileIdToNumericId(encode("no field")), 0);
  EXPECT_EQ(FileIdToNumericId(u"abcde"), 0);  // length 1 modulo 4
  EXPECT_EQ(FileIdToNumericId(CString()), 0);
}

}  // namespace
