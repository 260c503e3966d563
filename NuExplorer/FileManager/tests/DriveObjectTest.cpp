/*
 * Follows drives from construction to destruction: how they are numbered, where the root gets its
 * id, what teardown frees, and what ending one drive leaves behind. The tests create their drives
 * as locals over a new TestServerManager, so that several can end a drive with an inner scope and
 * check the effects afterwards. The drive owns its server manager, so a pointer kept to the
 * manager is usable only while that drive lives.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "DriveFixture.h"
#include "NuExplorer/FileManager/FileData.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/Privileged.h"
#include "testsupport/TempDir.h"

namespace {

// Counts across all CountedNode objects, so a test sets it to 0 before it makes its nodes. Being
// atomic, it would also count a deletion made on another thread.
std::atomic<int> g_deletedNodes{0};

class CountedNode : public CNode {
 public:
  using CNode::CNode;
  ~CountedNode() override { ++g_deletedNodes; }
};

CResourceObject Record(const char16_t* id) {
  CResourceObject record;
  record.id = id;
  record.isFolder = 1;
  return record;
}

TEST(DriveObject, CreationNumbersDifferAndTheServerManagerKnowsItsDrive) {
  auto* firstServer = new TestServerManager;
  CDrive first(firstServer);
  CDrive second(new TestServerManager);
  EXPECT_NE(first.m_iDriveIndex, second.m_iDriveIndex);
  // The index rises by one for each drive constructed, so this holds only because no other drive
  // is made between the two.
  EXPECT_EQ(second.m_iDriveIndex, first.m_iDriveIndex + 1);
  EXPECT_EQ(firstServer->m_pDrive, &first);
  EXPECT_EQ(first.m_CacheFileManager.GetCacheFile(u"x"), nullptr);
  EXPECT_EQ(first.m_LRUList.GetCapacity(), 0x20000000);
  EXPECT_EQ(first.m_bMounted.load(), 0);
  EXPECT_EQ(first.m_nRunOnceFlags.load(), 0);
}

TEST(DriveObject, TheRootTakesTheIdOfExactlyOneServerRecord) {
  // Leaving the path out of the server's records stands for a failed call, while an empty list is
  // a call answered with nothing. Both leave the id empty, as do two records, where neither can be
  // preferred.
  struct Case {
    const char* name;
    std::vector<CResourceObject> records;
    bool answered;
    const char16_t* id;
  } cases[] = {
      {"one record", {Record(u"ROOT")}, true, u"ROOT"},
      {"no record", {}, true, u""},
      {"two records", {Record(u"A"), Record(u"B")}, true, u""},
      {"failed call", {}, false, u""},
  };
  for (const Case& c : cases) {
    auto* server = new TestServerManager;
    if (c.answered) server->records[u"\\"] = c.records;
    CDrive drive(server);
    drive.m_dwDriveKind = kDriveKindKelmo;
    drive.InitializeRootNode();
    ASSERT_NE(drive.m_pRootNode, nullptr) << c.name;
    EXPECT_EQ(drive.m_NodeMap.Lookup(u"\\"), drive.m_pRootNode) << c.name;
    EXPECT_EQ(drive.m_pRootNode->m_Type, NT_ROOT) << c.name;
    EXPECT_EQ(drive.m_pRootNode->m_ID, CString(c.id)) << c.name;
    auto calls = server->CallsOf("PROPFIND");
    // With its id the company drive's root is listed as well.
    ASSERT_EQ(calls.size(), *c.id ? 2u : 1u) << c.name;
    EXPECT_EQ(calls[0].start, 0) << c.name << ": depth 0";
    if (*c.id) EXPECT_EQ(calls[1].start, 1) << c.name << ": the listing";
    EXPECT_EQ(drive.m_FolderSettingMap.GetCount(), *c.id ? 1u : 0u) << c.name << ": the decorations follow";
  }
}

// The inner scope ends the drive, and the count is read after it. Four nodes sit in the drive's
// index and one only in the deleted list, so teardown has to go through both: 3 closed + 1 open +
// 1 parked = 5. A node missed gives fewer, one freed twice gives more.
TEST(DriveObject, TeardownRetiresEveryNodeAndFreesParkedOnesStillOpen) {
  g_deletedNodes = 0;
  {
    CDrive drive(new TestServerManager);
    drive.m_dwDriveKind = kDriveKindKelmo;
    for (const char16_t* path : {u"\\a", u"\\a\\b.txt", u"\\c.txt"}) {
      CNode* node = new CountedNode(path, &drive);
      node->m_Type = NT_FILE;
      drive.m_NodeMap.SetAt(path, node);
    }
    // Open in the tree at the end.
    CNode* open = new CountedNode(u"\\open.txt", &drive);
    open->m_Type = NT_FILE;
    open->m_OpenCount = 1;
    drive.m_NodeMap.SetAt(u"\\open.txt", open);
    // Parked while open, with a cached block and in-memory content that its
    // deletion touches.
    CNode* parked = new CountedNode(u"\\parked.txt", &drive);
    parked->m_Type = NT_FILE;
    parked->m_OpenCount = 1;
    auto* block = new CFileData;
    block->m_Size = 10;
    // The block is now tied to its node from several sides: this back pointer, the node's own list
    // and the drive's LRU list. Freeing the node must not leave a block in the LRU list that
    // points to it.
    block->m_pNode = parked;
    parked->m_pList = new CObList(10);
    parked->m_pList->AddTail(block);
    drive.m_LRUList.Insert(block);
    drive.m_VirtualFileDataMap.SetAt(parked, nullptr);
    {
      OrbCommon::CLockGuard guard(drive.m_DeletedNodeList.Lock());
      drive.m_DeletedNodeList.Add(parked);
    }
  }
  EXPECT_EQ(g_deletedNodes.load(), 5) << "a never-mounted drive retires and frees every node";
}

TEST(DriveObject, DestroyingOneDriveLeavesAnotherManagersRunningRequestIntact) {
  auto* otherServer = new TestServerManager;
  CDrive other(otherServer);
  otherServer->contents[u"\\big.ini"] = "payload";
  CNode* node = new CNode(u"\\big.ini", &other);
  node->m_Type = NT_FILE;
  node->m_ItemSize = 7;
  other.m_NodeMap.SetAt(u"\\big.ini", node);

  // The gate has to close before the reader starts. Otherwise the request could finish before the
  // second drive is destroyed, and the test would prove nothing.
  otherServer->CloseGate();
  std::shared_ptr<VirtualFileBuffer> head;
  std::thread reader([&] { head = other.GetFileHead(node); });
  otherServer->WaitForWaiting(1);
  {
    CDrive drive(new TestServerManager);
    drive.m_dwDriveKind = kDriveKindKelmo;
    drive.InitializeRootNode();
  }
  otherServer->OpenGate();
  reader.join();
  // The reader thread writes head through a reference, so it may be read only after the join.
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(head->Data()), head->Length()), "payload");
}

// The fields of mountinfo are separated by spaces, so the spaces around the folder demand a whole
// field: "/t/R" is not found in "/t/R2". The kernel writes a space inside a path as an escape, so
// a folder with a space in its name would not be found.
bool IsMountedAt(const std::string& folder) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.find(" " + folder + " ") != std::string::npos) return true;
  return false;
}

TEST(DriveObject, ADriveDestroyedWhileMountedLeavesNoMountBehind) {
  testsupport::TempDir temp("kd-drive-mount");
  const std::string folder = temp.Path() + "/R";
  // The mapping of the drive letter outlives the drive, so it is cleared on the skip path as well
  // as at the end.
  Platform::SetDriveMountFolder(u'R', Platform::Utf8ToUtf16(folder));
  {
    CDrive drive(new TestServerManager);
    if (drive.Initialize(u"TAVVO_KELMO_DRIVE_EXPLORER") != 0) {
      Platform::SetDriveMountFolder(u'R', u"");
      KD_SKIP_UNPRIVILEGED("the kernel offers no FUSE here: " << Platform::Utf16ToUtf8(drive.GetLastErrorText()));
    }
    drive.InitializeRootNode();
    ASSERT_EQ(drive.CreateStorage(), 0);
    ASSERT_EQ(drive.MountMedia(0), 0);
    ASSERT_EQ(drive.AddMountingPoint(u"R:", CBFS_MOUNT_LOCAL, 0), 0);
    // Without this check the last one would also pass if nothing had ever been mounted.
    ASSERT_TRUE(IsMountedAt(folder));
  }
  EXPECT_FALSE(IsMountedAt(folder));
  Platform::SetDriveMountFolder(u'R', u"");
}

}  // namespace
