// Creating folders and deleting items against the test server: where a
// folder may be made, the path-conflict retries, the ids forgotten and the
// trash purge.
#include <gtest/gtest.h>

#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/RootInfo.h"
#include "OrbNetwork/NetworkFlags.h"

namespace {

using tstest::json;

// Creates and deletes items of this seeded tree and compares three views of the result: the
// manager's return value with the last error, the server's tree and request log, and the ids kept
// in the drive's maps. Tests that change the tree in a loop call Start again for each row, because
// a deleted item would be missing from the next. Faults set on the server drive the retry and
// purge failures.
const json kSeed = json::parse(R"({
  "myDrive":[{"name":"Docs","children":[{"name":"a.txt","content":"a"},{"name":"Sub","children":[]}]}],
  "sharedFolders":[{"name":"Team","sharedFolderId":"sf-team","children":[{"name":"t.txt","content":"t"}]}]})");

class ItemCreateDelete : public DriveOps {
 protected:
  void SetUp() override { Start(kSeed); }
  // Compares the whole path, so a request for the same id in the trash is not counted as one for
  // the file.
  size_t Count(const std::string& method, const std::string& path) {
    size_t n = 0;
    for (const json& entry : Requests())
      if (entry["method"] == method && entry["path"] == path) ++n;
    return n;
  }
};

TEST_F(ItemCreateDelete, AFolderIsMadeInTheOwnDriveAndInsideSharedTreesOnly) {
  // The refused paths are direct children of \Collaborative Drive and \Message. One level further
  // down, inside Team, creation works as it does in the own drive.
  struct Case {
    const char16_t* path;
    int result;
    const char* created;  // control path of the new folder, null when refused
  } cases[] = {
      {u"\\Collaborative Drive\\Team", 0, nullptr},
      {u"\\Collaborative Drive\\New", 0, nullptr},
      {u"\\Message\\Room", 0, nullptr},
      {u"\\Collaborative Drive\\Team\\New", 1, "/sf/Team/New"},
      {u"\\My Drive\\New", 1, "/my/New"},
      {u"\\My Drive\\Docs\\Deeper", 1, "/my/Docs/Deeper"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Platform::Utf16ToUtf8(c.path));
    // Cleared for each row, since an empty log is the proof that a refusal sent nothing.
    s_server->Control("DELETE", "/control/requests");
    EXPECT_EQ(m_manager->MKCOL(c.path, nullptr), c.result);
    if (!c.created) {
      EXPECT_EQ(GetServerLastError(), kServerNotAllowed);
      EXPECT_TRUE(Requests().empty()) << "refused without a request";
      continue;
    }
    const json ids = Tree()["ids"];
    ASSERT_TRUE(ids.contains(c.created)) << ids.dump();
    std::int32_t kind = -1;
    // The new folder's id is remembered under its path at once and matches the one in the server's
    // tree.
    EXPECT_EQ(m_drive->m_PathIDMap.Lookup(c.path, &kind), W(ids[c.created]));
    EXPECT_EQ(kind, 1);
  }
}

TEST_F(ItemCreateDelete, TheNameGoesAsUtf8AndOneWithoutAUtf8FormIsRefused) {
  // The rows cover names of two, three and four bytes a character. The last holds a low surrogate
  // without its partner, which UTF-8 cannot express.
  struct Case {
    std::u16string name;
    std::string utf8;  // empty: refused without a request
  } cases[] = {
      {u"Latin \u00e9\u00e8", "Latin \xC3\xA9\xC3\xA8"},
      {u"\u65b0\u3057\u3044", "\xE6\x96\xB0\xE3\x81\x97\xE3\x81\x84"},
      {u"\U0001F4C1 folder", "\xF0\x9F\x93\x81 folder"},
      {u"lone \xDC00", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    s_server->Control("DELETE", "/control/requests");
    const CString path(u"\\My Drive\\" + c.name);
    if (c.utf8.empty()) {
      EXPECT_EQ(m_manager->MKCOL(path, nullptr), 0);
      EXPECT_EQ(GetServerLastError(), kServerNotAllowed);
      EXPECT_TRUE(Requests().empty()) << "refused without a request";
      continue;
    }
    ASSERT_EQ(m_manager->MKCOL(path, nullptr), 1);
    EXPECT_TRUE(Tree()["ids"].contains("/my/" + c.utf8));
    // The body is {"fileName":"..."} with the name's UTF-8 bytes, no escapes.
    const std::string body = R"({"fileName":")" + c.utf8 + R"("})";
    // Lookups of the parent have no body, so this filter leaves just the creating request.
    std::vector<json> sent;
    for (const json& entry : Requests())
      if (entry.value("bodySize", 0) > 0) sent.push_back(entry);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["bodySize"], body.size());
  }
}

TEST_F(ItemCreateDelete, AFolderUnderAParentWithoutIdIsRefused) {
  EXPECT_EQ(m_manager->MKCOL(u"\\My Drive\\Missing\\New", nullptr), 0);
  EXPECT_EQ(GetServerLastError(), kServerNotAllowed);
  for (const json& entry : Requests()) EXPECT_EQ(entry["method"], "GET") << "only the parent's lookup";
}

TEST_F(ItemCreateDelete, APathConflictIsTriedThreeTimesInAll) {
  // With two conflicts the third attempt succeeds; with three the attempts are used up and the
  // delete fails.
  struct Case {
    int conflicts;
    int result;
  } cases[] = {{2, 1}, {3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conflicts);
    // The first row really deletes Docs, so the second needs the tree back, and the ids are read
    // again after it.
    Start(kSeed);
    const std::string docs = Id("/my/Docs");
    const std::string address = "/rl/7/v1/files/" + docs;
    // Nodes are placed by hand for the folder and a child, to show which ids a delete clears. The
    // map owns them, and they are still read after the delete, which empties their ids but leaves
    // the nodes.
    CNode* folder = new CNode(u"\\My Drive\\Docs", m_drive.get());
    folder->SetID(W(docs));
    m_drive->m_NodeMap.SetAt(u"\\My Drive\\Docs", folder);
    CNode* child = new CNode(u"\\My Drive\\Docs\\a.txt", m_drive.get());
    child->SetID(W(Id("/my/Docs/a.txt")));
    m_drive->m_NodeMap.SetAt(u"\\My Drive\\Docs\\a.txt", child);
    // Limited to DELETE at this one address, so lookups are answered normally and do not use up
    // the conflicts.
    FailOnce(address, 409, "PATH_CONFLICT", c.conflicts, "DELETE");
    LegacyErrorLines log;
    EXPECT_EQ(m_manager->Delete(u"\\My Drive\\Docs", nullptr), c.result);
    EXPECT_EQ(Count("DELETE", address), 3u) << "no fourth attempt";
    // Three attempts have two pauses between them, and the failing row does not log a third.
    EXPECT_EQ(log.Count("Retry by PATH_CONFLICT! Path: \\My Drive\\Docs"), 2) << "a pause before each retry";
    if (c.result) {
      EXPECT_TRUE(folder->m_ID.IsEmpty());
      EXPECT_TRUE(child->m_ID.IsEmpty()) << "below it too";
      EXPECT_EQ(GetServerLastError(), 0u);
    } else {
      EXPECT_EQ(GetServerLastError(), 4044u);
      EXPECT_EQ(folder->m_ID, W(docs)) << "a failed delete keeps the ids";
    }
  }
}

TEST_F(ItemCreateDelete, ThePurgeGoesToTheTrashOfTheItemsTree) {
  struct Case {
    const char16_t* path;
    const char* control;
  } cases[] = {{u"\\My Drive\\Docs\\a.txt", "/my/Docs/a.txt"}, {u"\\Collaborative Drive\\Team\\t.txt", "/sf/Team/t.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    Start(kSeed);
    const std::string id = Id(c.control);
    auto* parameter = new CDeleteParameter;
    // Hands the heap object over to Delete, so the test must not free or read it afterwards.
    parameter->autoDelete = 1;
    parameter->purge = 1;
    ASSERT_EQ(m_manager->Delete(c.path, parameter), 1) << GetServerLastError();
    const json ops = Operations();
    // The order matters: the item is deleted first, which moves it to the trash, and then removed
    // from there under the same id.
    ASSERT_EQ(ops.size(), 2u) << ops.dump();
    EXPECT_EQ(ops[1]["method"], "DELETE");
    const std::string trash = ops[1]["path"];
    // The own drive has one trash for the user, while a shared tree's trash is addressed by its
    // shared folder id, here sf-team, and its resource location 8.
    if (std::string(c.control).rfind("/my/", 0) == 0)
      EXPECT_EQ(trash, "/v1/users/me/trash-files/" + id);
    else
      EXPECT_EQ(trash, "/rl/8/v1/shared-folders/sf-team/trash-files/" + id);
    EXPECT_EQ(std::string(ops[1]["query"]), "clientMode=mount") << "no service parameter";
    EXPECT_TRUE(Tree()["trash"].dump().find(id) == std::string::npos) << "gone from the trash";
  }
}

TEST_F(ItemCreateDelete, ARefusedPurgeStillDeletesAndAnUnsentOneFails) {
  const std::string id = Id("/my/Docs/a.txt");
  FailOnce("/v1/users/me/trash-files/" + id, 404, "NOT_FOUND");
  // Lives on the stack without autoDelete being set, so Delete must leave it alone; it is used
  // again for the second item.
  CDeleteParameter purge;
  purge.purge = 1;
  {
    LegacyErrorLines log;
    // The file's own delete went through, so the result is 1 although the purge was refused. A
    // caller who needs the purge has to look at the last error.
    EXPECT_EQ(m_manager->Delete(u"\\My Drive\\Docs\\a.txt", &purge), 1);
    EXPECT_EQ(log.Count("Delete Trash fails! Path: \\My Drive\\Docs\\a.txt"), 1);
    EXPECT_EQ(GetServerLastError(), 4036u) << "the purge's error stays";
  }

  // A trash address the network layer cannot send (too long for a new
  // connection): the item is deleted all the same, the call fails with the
  // network flags.
  ASSERT_EQ(m_manager->PathToID(u"\\Collaborative Drive\\Team\\t.txt", nullptr, nullptr, 0), W(Id("/sf/Team/t.txt")));
  std::shared_ptr<CRootInfo> root = m_drive->m_RootInfoMap.FindByPath(u"\\Collaborative Drive\\Team\\t.txt");
  ASSERT_TRUE(root);
  // The root's id is part of the trash address but not of the file's, so 6000 characters make only
  // the purge too long to send.
  root->m_strRootId = CString(std::u16string(6000, u'a'));
  s_server->Control("DELETE", "/control/requests");
  // Ends the connection on the file's DELETE, so the purge has to open a new one, where the long
  // address fails.
  s_server->Control("POST", "/control/faults?append=true",
                    json{{"rules", {{{"path", "/rl/8/v1/files/" + Id("/sf/Team/t.txt")}, {"method", "DELETE"},
                                     {"kind", "close"}, {"times", 1}}}}});
  EXPECT_EQ(m_manager->Delete(u"\\Collaborative Drive\\Team\\t.txt", &purge), 0);
  EXPECT_EQ(GetServerLastError(), OrbNetwork::ERROR_NETWORK_CONNECT);
  // The lost connection does not lead to a second DELETE for an item that is already gone.
  EXPECT_EQ(Count("DELETE", "/rl/8/v1/files/" + Id("/sf/Team/t.txt")), 1u);
  EXPECT_TRUE(Tree()["trash"].dump().find(Id("/sf/Team/t.txt")) != std::string::npos) << "deleted, in the trash";
}

TEST_F(ItemCreateDelete, AHeapParameterIsDestroyedWhenThePathHasNoId) {
  // Under the sanitizers a parameter left behind is a leak report.
  auto* parameter = new CDeleteParameter;
  parameter->autoDelete = 1;
  parameter->purge = 1;
  // The path has no id, so the call ends before any delete or purge is sent, and this early way
  // out has to free the parameter too.
  EXPECT_EQ(m_manager->Delete(u"\\My Drive\\Missing.txt", parameter), 0);
  EXPECT_EQ(GetServerLastError(), kServerNotAllowed);
  for (const json& entry : Requests()) EXPECT_EQ(entry["method"], "GET") << "the trash is never touched";
}

}  // namespace
