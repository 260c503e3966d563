// Renaming, moving and copying against the test server: which requests a
// MOVE becomes, the temporary name of a change of folder and name, the
// copy into another tree and the copy's request.
#include <gtest/gtest.h>

#include "NuExplorer/DriveService/tests/OpsFixture.h"

namespace {

using tstest::json;

// Runs the manager's rename, move and copy calls against a test server holding a small seeded
// tree. After a call a test compares the logged operation requests, cut down by Steps, with the
// expected order, and then looks at the server's tree, which maps control paths to ids. Some tests
// also check the client's own path-to-id map. SetUp loads the seed, and the table tests load it
// again for each case because a case changes the tree. Faults have to be set before the call that
// is to meet them.
const json kSeed = json::parse(R"({
  "myDrive":[{"name":"a.txt","content":"a"},{"name":"b.txt","content":"b"},
             {"name":"x","children":[{"name":"a.txt","content":"xa"}]},{"name":"y","children":[]},
             {"name":"d","children":[]}],
  "sharedFolders":[{"name":"Team","sharedFolderId":"sf-team","children":[]}]})");

// "POST <operation>" for each operation request, in order.
std::vector<std::string> Steps(const json& operations) {
  std::vector<std::string> steps;
  for (const json& entry : operations) {
    std::string path = entry["path"];
    // Only the last path segment is kept, so "/v1/files/<id>/copy" becomes "POST copy" and the
    // tables need no ids.
    steps.push_back(std::string(entry["method"]) + " " + path.substr(path.rfind('/') + 1));
  }
  return steps;
}

class ItemMoveCopy : public DriveOps {
 protected:
  void SetUp() override { Start(kSeed); }
};

// A change of letter case alone is a rename, a change of folder a move, and a target in another
// tree a copy. In the third case the target says A.txt but the item arrives as a.txt: names
// differing only in case count as equal, so no rename is added.
TEST_F(ItemMoveCopy, EachKindOfMoveBecomesItsOwnRequests) {
  struct Case {
    const char16_t* from;
    const char16_t* to;
    std::vector<std::string> steps;
    int copied;
    const char* arrives;  // control path afterwards
  } cases[] = {
      {u"\\My Drive\\a.txt", u"\\My Drive\\A.TXT", {"POST rename"}, 0, "/my/A.TXT"},
      {u"\\My Drive\\x\\a.txt", u"\\My Drive\\y\\a.txt", {"POST move"}, 0, "/my/y/a.txt"},
      {u"\\My Drive\\x\\a.txt", u"\\My Drive\\y\\A.txt", {"POST move"}, 0, "/my/y/a.txt"},
      {u"\\My Drive\\a.txt", u"\\Collaborative Drive\\Team\\a.txt", {"POST copy"}, 1, "/sf/Team/a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Platform::Utf16ToUtf8(c.to));
    // The first case renames a.txt, which the last case needs again under its old name.
    Start(kSeed);
    // Starting from 7 shows that MOVE writes the count itself, also when it is 0.
    int copied = 7;
    ASSERT_NE(m_manager->MOVE(c.from, c.to, &copied, nullptr), 0) << GetServerLastError();
    EXPECT_EQ(Steps(Operations()), c.steps);
    EXPECT_EQ(copied, c.copied);
    EXPECT_TRUE(Tree()["ids"].contains(c.arrives)) << Tree()["ids"].dump();
  }
}

TEST_F(ItemMoveCopy, ARenameOntoAnExistingNameIsRefusedWithoutARequest) {
  int copied = 0;
  EXPECT_EQ(m_manager->MOVE(u"\\My Drive\\a.txt", u"\\My Drive\\b.txt", &copied, nullptr), 0);
  EXPECT_EQ(GetServerLastError(), 4043u);
  // The log is not cleared in this test, so the second check below covers both refused calls.
  EXPECT_TRUE(Steps(Operations()).empty());
  // The top-level folders keep their names.
  EXPECT_EQ(m_manager->OnlyRename(u"\\", u"My Drive", u"Mine"), 0);
  EXPECT_EQ(GetServerLastError(), kServerNotAllowed);
  EXPECT_TRUE(Steps(Operations()).empty());
}

TEST_F(ItemMoveCopy, AChangeOfFolderAndNameGoesThroughATemporaryName) {
  m_manager->stamped = true;
  // These fields fix the time in the temporary name. tm_year counts from 1900 and tm_mon from 0,
  // so 124, 4, 6 and 7, 8, 9 give 20240506_070809.
  m_manager->stamp = {};
  m_manager->stamp.tm_year = 124;
  m_manager->stamp.tm_mon = 4;
  m_manager->stamp.tm_mday = 6;
  m_manager->stamp.tm_hour = 7;
  m_manager->stamp.tm_min = 8;
  m_manager->stamp.tm_sec = 9;
  // Read before the move, since the old path has no id afterwards.
  const std::string id = Id("/my/x/a.txt");
  int copied = 7;
  ASSERT_EQ(m_manager->MOVE(u"\\My Drive\\x\\a.txt", u"\\My Drive\\y\\b.txt", &copied, nullptr), 1)
      << GetServerLastError();
  // The item gets its temporary name while still in x, is moved to y under it, and takes the name
  // b.txt there.
  EXPECT_EQ(Steps(Operations()), (std::vector<std::string>{"POST rename", "POST move", "POST rename"}));
  EXPECT_EQ(copied, 0);
  const json ids = Tree()["ids"];
  EXPECT_EQ(ids["/my/y/b.txt"], id) << "the same item";
  // The id follows the item; the old and the temporary path keep none.
  EXPECT_EQ(m_drive->m_PathIDMap.Lookup(u"\\My Drive\\y\\b.txt"), W(id));
  // Lookup answers "-1" for a path without an id. The temporary path is the one in x, where the
  // first rename took place.
  EXPECT_EQ(m_drive->m_PathIDMap.Lookup(u"\\My Drive\\x\\[RM_20240506_070809]a.txt"), CString(u"-1"));
  EXPECT_EQ(m_drive->m_PathIDMap.Lookup(u"\\My Drive\\x\\a.txt"), CString(u"-1"));
}

TEST_F(ItemMoveCopy, AFailedMoveStepRenamesTheItemBackAFailedLastRenameLeavesTheTemporaryName) {
  m_manager->stamped = true;
  m_manager->stamp = {};
  m_manager->stamp.tm_year = 124;
  // tm_mon stays 0, which is January, and the time stays zero, so the stamp reads 20240101_000000.
  m_manager->stamp.tm_mday = 1;
  const std::string id = Id("/my/x/a.txt");
  FailOnce("/rl/7/v1/files/" + id + "/move", 500, "INTERNAL_SERVER_ERROR");
  int copied = 0;
  EXPECT_EQ(m_manager->MOVE(u"\\My Drive\\x\\a.txt", u"\\My Drive\\y\\b.txt", &copied, nullptr), 0);
  const std::uint32_t moveError = GetServerLastError();
  EXPECT_NE(moveError, 0u);
  // The third request is not the final rename to b.txt here but the one that undoes the first.
  EXPECT_EQ(Steps(Operations()), (std::vector<std::string>{"POST rename", "POST move", "POST rename"}));
  EXPECT_EQ(Tree()["ids"]["/my/x/a.txt"], id) << "back under its own name";

  // Lets the first skip renames of this item through and then fails one. The path holds the item's
  // id, so renames of other items are not touched.
  auto renameFails = [&](int skip) {
    s_server->Control("PUT", "/control/faults",
                      json{{"rules", {{{"path", "/rl/7/v1/files/" + id + "/rename"}, {"kind", "error"},
                                       {"skip", skip}, {"status", 500}, {"code", "INTERNAL_SERVER_ERROR"},
                                       {"times", 1}}}}});
  };
  // The first rename fails: nothing has moved.
  renameFails(0);
  EXPECT_EQ(m_manager->MOVE(u"\\My Drive\\x\\a.txt", u"\\My Drive\\y\\b.txt", &copied, nullptr), 0);
  EXPECT_EQ(Tree()["ids"]["/my/x/a.txt"], id);
  // Rename and move pass, the last rename fails: it stays as it is.
  renameFails(1);
  EXPECT_EQ(m_manager->MOVE(u"\\My Drive\\x\\a.txt", u"\\My Drive\\y\\b.txt", &copied, nullptr), 0);
  // The temporary name is built from the source name, hence a.txt at its end and not b.txt, and
  // the item is already in y.
  EXPECT_EQ(Tree()["ids"]["/my/y/[RM_20240101_000000]a.txt"], id) << Tree()["ids"].dump();
}

// A copy is a single request. It leaves the source alone and enters the new item's id under the
// destination path.
TEST_F(ItemMoveCopy, ACopyAsksForAnOverwritingCopyAndRecordsTheNewId) {
  const std::string folder = Id("/my/d");
  ASSERT_EQ(m_manager->COPY(u"\\My Drive\\a.txt", u"\\My Drive\\d\\a.txt", nullptr), 1) << GetServerLastError();
  const json ops = Operations();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["path"], "/v1/files/" + Id("/my/a.txt") + "/copy") << "no resource location";
  EXPECT_EQ(ops[0]["query"], "service=drive&clientMode=mount");
  EXPECT_EQ(ops[0]["headers"]["Content-Type"], "application/json;charset=utf-8");
  const std::string body =
      R"({"fileName":"a.txt","overwrite":true,"suffixOnDuplicate":false,"toParentFileId":")" + folder + R"("})";
  // The log gives the body's size, so the length is what is compared: a space or a further member
  // would change it.
  EXPECT_EQ(ops[0]["bodySize"], body.size()) << "compact, in name order";
  const json ids = Tree()["ids"];
  ASSERT_TRUE(ids.contains("/my/d/a.txt"));
  // Set to -1 so that the 0 expected below must come from Lookup.
  std::int32_t kind = -1;
  EXPECT_EQ(m_drive->m_PathIDMap.Lookup(u"\\My Drive\\d\\a.txt", &kind), W(ids["/my/d/a.txt"]));
  EXPECT_EQ(kind, 0);

  // Clearing the log lets the last check speak for the two refused calls alone. It looks at all
  // requests, not just operations, so even a lookup would fail it.
  s_server->Control("DELETE", "/control/requests");
  EXPECT_EQ(m_manager->COPY(u"\\", u"\\My Drive\\d\\root", nullptr), 0);
  EXPECT_EQ(GetServerLastError(), kServerNotAllowed);
  EXPECT_EQ(m_manager->OnlyMove(u"\\", u"\\My Drive\\d"), 0);
  EXPECT_EQ(GetServerLastError(), kServerNotAllowed);
  EXPECT_TRUE(Requests().empty());
}

// The replaced destination goes aside first and is deleted (to the trash)
// only after the move; a failed move gives it back, a refused aside step
// changes nothing.
TEST_F(ItemMoveCopy, TheReplaceFlagMovesTheDestinationAsideFirst) {
  struct Case {
    const char* name;
    // With 1, the aside rename of b.txt passes, the rename of a.txt fails, and a third rename
    // gives b.txt its name back. With 0, the aside rename itself fails and nothing follows.
    int skip;  // renames let through before the failing one; -1: none fails
    int result;
    std::vector<std::string> steps;
  } cases[] = {
      {"replaced", -1, 1, {"POST rename", "POST rename", "DELETE"}},
      {"move fails", 1, 0, {"POST rename", "POST rename", "POST rename"}},
      {"aside refused", 0, 0, {"POST rename"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(kSeed);
    const std::string a = Id("/my/a.txt");
    const std::string b = Id("/my/b.txt");
    // The rule matches any path containing "/rename", because the renames concern two different
    // items and skip counts across both.
    if (c.skip >= 0)
      s_server->Control("PUT", "/control/faults",
                        json{{"rules", json::array({{{"method", "POST"}, {"path", "/rename"}, {"match", "contains"},
                                                     {"kind", "error"}, {"status", 500}, {"skip", c.skip},
                                                     {"times", 1}}})}});
    // Each case makes its own parameter. It is passed with autoDelete set, and the test neither
    // frees it nor reads it after the call.
    auto* parameter = new CMOVEParameter;
    parameter->autoDelete = 1;
    parameter->replace = 1;
    int copied = 0;
    EXPECT_EQ(m_manager->MOVE(u"\\My Drive\\a.txt", u"\\My Drive\\b.txt", &copied, parameter), c.result)
        << GetServerLastError();
    std::vector<std::string> steps = Steps(Operations());
    // Steps appends the last path segment to the method. It is dropped for a DELETE so that the
    // table can name the step without it.
    for (std::string& step : steps)
      if (step.rfind("DELETE", 0) == 0) step = "DELETE";
    EXPECT_EQ(steps, c.steps);
    const json tree = Tree();
    // The trash is searched as text, so a longer name that contains b.txt counts too.
    const std::string trash = tree["trash"].dump();
    if (c.result) {
      EXPECT_EQ(tree["ids"]["/my/b.txt"], a);
      EXPECT_NE(trash.find("b.txt"), std::string::npos) << trash;
    } else {
      // Both failures must leave the two items with their own names and ids, and nothing of b.txt
      // in the trash.
      EXPECT_EQ(tree["ids"]["/my/b.txt"], b);
      EXPECT_EQ(tree["ids"]["/my/a.txt"], a);
      EXPECT_EQ(trash.find("b.txt"), std::string::npos) << trash;
    }
  }
}

}  // namespace
