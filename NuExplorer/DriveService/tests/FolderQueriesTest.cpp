// A folder's child folders, a file id's resource location and the folders
// modified below a folder.
#include <gtest/gtest.h>

#include "NuExplorer/DriveService/tests/OpsFixture.h"

namespace {

using tstest::json;

// Asks the manager three kinds of question about this seeded tree and compares both the answers
// and the requests behind them. Some replies come from the server's own data, others are replaced
// once by a prepared body or error to reach cases the server would not produce. A prepared reply
// serves one request, so it is set anew right before each call that needs it.
const json kSeed = json::parse(R"({
  "myDrive":[{"name":"Top","children":[{"name":"b.txt","content":"b"},
                                       {"name":"Full","children":[{"name":"In","children":[]}]},
                                       {"name":"Empty","children":[]}]},
             {"name":"Leaf","children":[{"name":"f.txt","content":"f"}]}],
  "sharedFolders":[{"name":"Team","sharedFolderId":"sf-team","children":[{"name":"t.txt","content":"t"}]}]})");

class FolderQueries : public DriveOps {
 protected:
  void SetUp() override { Start(kSeed); }
  // Keeps the set's own order, so the expected lists below have to be written in that order.
  static std::vector<std::string> Paths(const UpdatedFolderSet& set) {
    std::vector<std::string> out;
    for (const auto& path : set) out.push_back(Platform::Utf16ToUtf8(path.native()));
    return out;
  }
};

TEST_F(FolderQueries, OnlyChildFoldersAreListedWithWhetherTheyHaveFolders) {
  std::vector<FolderListEntry> folders;
  // The result 1 means success and is no count: two folders come back with it. The file b.txt is
  // left out, and Empty comes before Full although the seed has them the other way round.
  ASSERT_EQ(m_manager->GetFolderList(u"\\My Drive\\Top", folders), 1) << GetServerLastError();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].name, CString(u"Empty"));
  EXPECT_EQ(folders[0].hasChildFolders, 0);
  EXPECT_EQ(folders[1].name, CString(u"Full"));
  EXPECT_EQ(folders[1].hasChildFolders, 1);

  // Leaf holds just a file, so the call succeeds with nothing to add. The two entries from Top
  // remain, which means a caller must not take the vector's contents for this folder's.
  ASSERT_EQ(m_manager->GetFolderList(u"\\My Drive\\Leaf", folders), 1);
  EXPECT_EQ(folders.size(), 2u) << "left as it was";
  FailOnce("/rl/7/v1/files", 500, "INTERNAL_SERVER_ERROR");
  EXPECT_EQ(m_manager->GetFolderList(u"\\My Drive\\Top", folders), 0);
  EXPECT_EQ(folders.size(), 2u);
}

TEST_F(FolderQueries, TheResourceLocationOfAFileId) {
  EXPECT_EQ(m_manager->GetResourceLocationByFileId(W(Id("/sf/Team/t.txt"))), 8);
  const json log = Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/v1/resource-locations");
  const std::string query = log[0]["query"];
  // A bare plus sign in a query is commonly read as a space, which would change the id.
  EXPECT_EQ(query.find('+'), std::string::npos) << "the id is encoded: " << query;
  EXPECT_NE(query.find("&clientMode=mount"), std::string::npos);
  // An empty array, a location given as a string, an object in place of the array and a missing
  // key all give 0 instead of an error or a guess.
  struct Case {
    const char* body;
  } cases[] = {{R"({"resourceLocations":[]})"}, {R"({"resourceLocations":[{"resourceLocation":"8"}]})"},
               {R"({"resourceLocations":{"resourceLocation":8}})"}, {R"({})"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ReplyOnce("/v1/resource-locations", 200, c.body);
    EXPECT_EQ(m_manager->GetResourceLocationByFileId(u"x"), 0);
  }
}

TEST_F(FolderQueries, ModifiedFoldersResolveToPathsUnlessThePageIsFull) {
  const std::string top = Id("/my/Top");
  const std::string address = "/rl/7/v1/files/" + top + "/modifiedFolders";
  // Builds a body with exactly count elements: for 999 there are 996 without an id and then the
  // three with one. Writing i + 3 < count avoids the unsigned wrap that count - 3 would have for a
  // small count.
  auto page = [&](size_t count) {
    json folders = json::array();
    // Elements without an id are skipped; the ids resolve to two folders,
    // one of them twice.
    for (size_t i = 0; i + 3 < count; ++i) folders.push_back({{"fileName", "x"}});
    for (const char* path : {"/my/Top/Full", "/my/Top/Empty", "/my/Top/Full"})
      if (folders.size() < count) folders.push_back({{"fileId", Id(path)}});
    return json{{"modifiedFolders", folders}}.dump();
  };
  // At 100 ns a tick this is 0.9 s after the epoch, which has to be cut to baseTime=0 and not
  // rounded up to 1.
  const OrbCommon::FileTime nearEpoch = OrbCommon::FileTimeFromTicks(OrbCommon::FileClock::kUnixEpochTicks + 9000000);
  // The request asks for 1000 elements, so a reply of exactly 1000 may have been cut short, and
  // the queried folder itself is returned in place of the list. The test is for equality: 999 and
  // 1001 are both resolved, with the repeated Full given once.
  struct Case {
    size_t count;
    std::vector<std::string> paths;
  } cases[] = {{999, {"\\My Drive\\Top\\Empty", "\\My Drive\\Top\\Full"}},
               {1000, {"\\My Drive\\Top"}},
               {1001, {"\\My Drive\\Top\\Empty", "\\My Drive\\Top\\Full"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    ReplyOnce(address, 200, page(c.count));
    // Cleared after page has looked up its ids, so the log read after the loop begins with the
    // last row's own query.
    s_server->Control("DELETE", "/control/requests");
    EXPECT_EQ(Paths(m_manager->GetUpdateList(u"\\My Drive\\Top", nearEpoch)), c.paths);
  }
  const json log = Requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0]["path"], address);
  EXPECT_EQ(log[0]["query"], "baseTime=0&count=1000&service=drive&clientMode=mount") << "whole seconds";

  EXPECT_TRUE(m_manager->GetUpdateList(u"\\My Drive\\Gone", nearEpoch).empty());
  EXPECT_EQ(GetServerLastError(), kServerNotAllowed);
  LegacyErrorLines errors;
  ReplyOnce(address, 200, R"({"modifiedFolders":{}})");
  EXPECT_TRUE(m_manager->GetUpdateList(u"\\My Drive\\Top", nearEpoch).empty());
  // A malformed list leaves no server error, unlike the unknown folder before it. The empty result
  // looks the same in both cases, so only the last error and the log tell them apart.
  EXPECT_EQ(GetServerLastError(), 0u);
  EXPECT_EQ(errors.Count("modifiedFolders is not Array"), 1);
  // The server's own reply: the folders changed since the epoch.
  EXPECT_EQ(Paths(m_manager->GetUpdateList(u"\\My Drive\\Top", nearEpoch)),
            (std::vector<std::string>{"\\My Drive\\Top", "\\My Drive\\Top\\Empty", "\\My Drive\\Top\\Full",
                                      "\\My Drive\\Top\\Full\\In"}));
}

}  // namespace
