// The server's hash of a file from its HEAD reply, and a shared folder
// registered as a root of the drive.
#include <gtest/gtest.h>

#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/RootInfo.h"
#include "OrbLibrary/Source/OrbLog/tests/Capture.h"

namespace {

using tstest::json;

// Reads a file's hash through the manager while the server's header name and prefix are varied,
// then checks which requests a lookup costs and how a shared folder enters the drive's root and
// path maps. The expected value is the SHA-1 of the seeded content "abc". The tests share one
// server and its request log, so they clear the log before the calls they count, and TearDown puts
// the header settings back.
constexpr char kAbcSha1[] = "a9993e364706816aba3e25717850c26c9cd0d89d";

class FileHash : public DriveOps {
 protected:
  void SetUp() override {
    Start(json::parse(R"({"myDrive":[{"name":"a.txt","content":"abc"}],
        "sharedFolders":[{"name":"Team","sharedFolderId":"sf-team","permissionType":"WRITE","children":[]}]})"));
  }
  void TearDown() override {
    // The server outlives the test, so a header name or prefix left by the last row would reach
    // later tests.
    s_server->Control("POST", "/control/config", json{{"storageHashHeader", "x-storage-hash"},
                                                      {"storageHashPrefix", "SHA1_"}});
    DriveOps::TearDown();
  }
  size_t Heads() {
    size_t n = 0;
    for (const json& entry : Requests())
      if (entry["method"] == "HEAD") ++n;
    return n;
  }
};

TEST_F(FileHash, TheDigestAfterTheAlgorithmsUnderscoreIsTheHash) {
  // A null hash with found set means the digest is not alone: "  SHA_1_" is cut after its first
  // underscore, which leaves "1_" and the digest. With an empty prefix the value has no underscore
  // and is refused, and the header name has to match in case too.
  struct Case {
    const char* header;
    const char* prefix;
    bool found;
    const char* hash;
  } cases[] = {
      {"x-storage-hash", "SHA1_", true, kAbcSha1},
      {"x-storage-hash", "  SHA_1_", true, nullptr},  // the text after the first underscore
      {"x-storage-hash", "", false, nullptr},
      {"X-Storage-Hash", "SHA1_", false, nullptr},
      {"", "", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header) + " " + c.prefix);
    s_server->Control("POST", "/control/config", json{{"storageHashHeader", c.header}, {"storageHashPrefix", c.prefix}});
    LegacyErrorLines log;
    // A marker value, which shows that a failed call leaves the caller's string untouched.
    CString hash = u"before";
    EXPECT_EQ(m_manager->GetFileHash(u"\\My Drive\\a.txt", hash), c.found);
    if (c.found)
      EXPECT_EQ(hash, c.hash ? W(c.hash) : W(std::string("1_") + kAbcSha1));
    else
      EXPECT_EQ(hash, CString(u"before"));
    // The two counts are added because a failure logs one message or the other, depending on
    // whether the header or its value is at fault.
    if (!c.found)
      EXPECT_EQ(log.Count("x-storage-hash header not found") + log.Count("hash value is invalid"), 1);
  }
}

TEST_F(FileHash, AStoredAddressSkipsTheLookupAndOnlyHttpsGetsTheCookie) {
  CString hash;
  // This first call also leaves a node with its download address in the drive's map, which the
  // rest of the test works on.
  ASSERT_TRUE(m_manager->GetFileHash(u"\\My Drive\\a.txt", hash)) << GetServerLastError();
  CNode* node = m_drive->m_NodeMap.Lookup(u"\\My Drive\\a.txt");
  ASSERT_NE(node, nullptr);
  const CString address = node->m_DownloadUrl;
  ASSERT_FALSE(address.IsEmpty());

  s_server->Control("DELETE", "/control/requests");
  ASSERT_TRUE(m_manager->GetFileHash(u"\\My Drive\\a.txt", hash));
  json log = Requests();
  // A single entry means the stored address was used directly; a lookup would have come first, as
  // it does further down.
  ASSERT_EQ(log.size(), 1u) << log.dump();
  EXPECT_EQ(log[0]["method"], "HEAD");
  EXPECT_EQ(log[0]["query"], "dl=1") << "the address as stored, no client mode";

  // Without a stored address the item is looked up for one.
  node->m_DownloadUrl = CString();
  s_server->Control("DELETE", "/control/requests");
  ASSERT_TRUE(m_manager->GetFileHash(u"\\My Drive\\a.txt", hash));
  log = Requests();
  ASSERT_EQ(log.size(), 2u) << log.dump();
  EXPECT_EQ(log[0]["path"], "/rl/7/v1/files/" + Id("/my/a.txt"));
  EXPECT_EQ(log[1]["method"], "HEAD");
  EXPECT_TRUE(node->m_DownloadUrl.IsEmpty()) << "used for this call only";

  CString plain = address;
  // Only the scheme differs from the address that worked before, so the refusal can have no other
  // cause.
  plain.Replace(u"https://", u"http://");
  node->m_DownloadUrl = plain;
  s_server->Control("DELETE", "/control/requests");
  ProgramLogCapture records;
  EXPECT_FALSE(m_manager->GetFileHash(u"\\My Drive\\a.txt", hash));
  EXPECT_EQ(Heads(), 0u) << "the cookie never goes over plain http";
  // The address's query must not turn up in the program log either, so a refusal may not write out
  // the full address.
  for (const CapturedRecord& r : records.records) EXPECT_EQ(U8(r.message).find("dl=1"), std::string::npos);

  EXPECT_FALSE(m_manager->GetFileHash(u"\\My Drive\\missing.txt", hash));
}

TEST_F(FileHash, ASharedFolderIsRegisteredUnderAFreePath) {
  // Takes the path \Collaborative Drive\Team for another file id, so the seeded Team has to move
  // on to "Team (1)".
  auto other = std::make_shared<SharedFolderRootInfo>();
  other->m_strRootFileId = u"someone-else";
  other->m_strClientPath = u"\\Collaborative Drive\\Team";
  m_drive->m_RootInfoMap.Insert(other->m_strClientPath, other);

  CResourceObjectList list;
  ASSERT_TRUE(m_manager->GetSharedFolderListInfo(8, W(Id("/sf/Team")), list)) << GetServerLastError();
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list[0]->path, CString(u"\\Collaborative Drive\\Team (1)"));
  // Asks for a path below the new root, which shows that the root is found for its contents and
  // not just for its own path.
  std::shared_ptr<CRootInfo> root = m_drive->m_RootInfoMap.FindByPath(u"\\Collaborative Drive\\Team (1)\\x");
  ASSERT_TRUE(root);
  auto shared = std::dynamic_pointer_cast<SharedFolderRootInfo>(root);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->m_strRootId, CString(u"sf-team"));
  EXPECT_EQ(shared->m_strRootFileId, W(Id("/sf/Team")));
  EXPECT_EQ(shared->m_nResourceLocation, 8);
  // The seed's WRITE permission arrives as 2.
  EXPECT_EQ(shared->m_nPermission, 2);
  EXPECT_EQ(shared->m_strClientPath, CString(u"\\Collaborative Drive\\Team (1)"));
  // Starts at a value the lookup should not give, so that an output left unset is noticed.
  std::int32_t kind = -1;
  EXPECT_EQ(m_drive->m_PathIDMap.Lookup(u"\\Collaborative Drive\\Team (1)", &kind), W(Id("/sf/Team")));
  EXPECT_EQ(kind, 1);

  list.Clear();
  EXPECT_FALSE(m_manager->GetSharedFolderListInfo(8, u"OHx8bm9uZQ", list));
  EXPECT_EQ(list.GetCount(), 0);
}

}  // namespace
