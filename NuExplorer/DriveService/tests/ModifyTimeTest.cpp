// The modification time sent to the server, and the edit-save swap that
// gives a saved file the id of the file it replaced.
#include <gtest/gtest.h>
#include <json/json.h>

#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "NuExplorer/FileManager/Node.h"

namespace {

using tstest::json;

// Checks how Windows file times reach the server as milliseconds, and how a saved document gets
// back the id of the file it replaced. The fixture seeds the state an editor leaves behind, with
// the old document under ~doc.tmp and the new content under doc.txt. Tests call the manager and
// then read the result back from the server through ServerMillis, Content and the tree. Ticks
// splits a 64-bit count of 100-nanosecond units into the low and high halves of a FILETIME.
FILETIME Ticks(std::uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

class ModifyTime : public DriveOps {
 protected:
  void SetUp() override {
    // An editor's save: the old document moved aside (keeping its id), the
    // new content written under the document's name.
    Start(json::parse(R"({"myDrive":[{"name":"doc.txt","content":"new"},{"name":"~doc.tmp","content":"old"},
                                     {"name":"t.txt","content":"t","modifiedTimeInMillis":5}]})"));
  }
  std::string Content(const std::string& controlPath) {
    return s_server->ControlRaw("GET", "/control/file?path=" + controlPath, "").body;
  }
  // Sends a lookup of its own, which therefore ends up in the request log after the update it
  // checks.
  std::int64_t ServerMillis(const std::string& controlPath) {
    Json::Value item;
    EXPECT_TRUE(m_manager->LookupSingleItem(7, W(Id(controlPath)), item));
    return item["modifiedTimeInMillis"].asInt64();
  }
};

TEST_F(ModifyTime, TheTimeGoesInWholeMillisecondsSince1970) {
  // FILETIME counts from 1601, and 116444736000000000 is the start of 1970. A single tick more is
  // cut down to 0, 10000 ticks make 1 ms, and earlier times give 0, not a negative number. The
  // last case is (133500000000000000 - 116444736000000000) / 10000 = 1705526400000.
  struct Case {
    std::uint64_t ticks;
    std::int64_t millis;
  } cases[] = {{116444736000000000ull, 0}, {116444736000000001ull, 0}, {116444736000010000ull, 1},
               {116444735990000000ull, 0}, {0, 0}, {133500000000000000ull, 1705526400000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    ASSERT_EQ(m_manager->SetModifyTime(u"\\My Drive\\t.txt", Ticks(c.ticks), nullptr), 1) << GetServerLastError();
    EXPECT_EQ(ServerMillis("/my/t.txt"), c.millis);
  }
  const json log = Requests();
  ASSERT_FALSE(log.empty());
  // The last entry is the lookup by ServerMillis; the update of the last case is the one before
  // it.
  const json& last = log[log.size() - 2];
  EXPECT_EQ(last["path"], "/rl/7/v1/files/" + Id("/my/t.txt") + "/updateModifiedTime");
  EXPECT_EQ(last["headers"]["Content-Type"], "application/json;charset=utf-8");
  EXPECT_EQ(last["bodySize"], std::string(R"({"modifiedTimeInMillis":1705526400000})").size());

  s_server->Control("DELETE", "/control/requests");
  EXPECT_EQ(m_manager->SetModifyTime(u"\\My Drive\\none.txt", Ticks(116444736000010000ull), nullptr), 0);
  EXPECT_EQ(GetServerLastError(), kServerNotAllowed);
  // A path that does not exist may cost lookups, but no update is sent.
  for (const json& entry : Requests()) EXPECT_EQ(entry["method"], "GET");
}

TEST_F(ModifyTime, TheSavedFileTakesTheIdOfTheFileItReplaced) {
  // Id answers from the map filled at seeding, so it keeps giving the old ids after the swap; the
  // current ones come from Tree().
  const std::string oldId = Id("/my/~doc.tmp");
  ASSERT_EQ(m_manager->ReplaceResourceKey(u"\\My Drive\\doc.txt", u"\\My Drive\\~doc.tmp"), 1) << GetServerLastError();
  const json ids = Tree()["ids"];
  EXPECT_EQ(ids["/my/doc.txt"], oldId);
  EXPECT_FALSE(ids.contains("/my/~doc.tmp"));
  EXPECT_EQ(Content("/my/doc.txt"), "new");
  EXPECT_TRUE(Tree()["trash"].empty()) << "the new item is purged: " << Tree()["trash"].dump();
  // The drive's node answers the next lookup.
  CNode* node = m_drive->m_NodeMap.Lookup(u"\\My Drive\\doc.txt");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->m_ID, W(oldId));
  EXPECT_EQ(node->m_ItemSize, 3u);
  // With the log cleared, an empty log below proves that the id came from the node.
  s_server->Control("DELETE", "/control/requests");
  EXPECT_EQ(m_manager->PathToID(u"\\My Drive\\doc.txt", nullptr, nullptr, 0), W(oldId));
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ModifyTime, AFailedStepStopsTheSwapWhereItIs) {
  const std::string oldId = Id("/my/~doc.tmp");
  const std::string newId = Id("/my/doc.txt");
  // The copy fails: both items are untouched.
  FailOnce("/v1/files/" + newId + "/copy", 500, "INTERNAL_SERVER_ERROR");
  // Runs first because it leaves the seeded state intact for the second failure.
  EXPECT_EQ(m_manager->ReplaceResourceKey(u"\\My Drive\\doc.txt", u"\\My Drive\\~doc.tmp"), 0);
  EXPECT_EQ(Tree()["ids"]["/my/doc.txt"], newId);
  EXPECT_EQ(Content("/my/~doc.tmp"), "old");
  // The move back fails: the new content is in the moved-aside item.
  FailOnce("/rl/7/v1/files/" + oldId + "/rename", 500, "INTERNAL_SERVER_ERROR");
  EXPECT_EQ(m_manager->ReplaceResourceKey(u"\\My Drive\\doc.txt", u"\\My Drive\\~doc.tmp"), 0);
  // By now the content has been copied into the old item and the new item is gone; only the rename
  // back to doc.txt is outstanding. The old id therefore still has its temporary name.
  const json ids = Tree()["ids"];
  EXPECT_EQ(ids["/my/~doc.tmp"], oldId);
  EXPECT_FALSE(ids.contains("/my/doc.txt"));
  EXPECT_EQ(Content("/my/~doc.tmp"), "new");
}

}  // namespace
