// The drive's path rules, lock-file names, read-only answers, sort orders
// and the merge of a server listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DriveFixture.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "Platform/Shell/PropertyKey.h"
#include "Platform/Text/CodePage.h"
#include "TestDriveHost.h"

namespace {

class PathRules : public DriveTest {
 protected:
  // Hangs the permission data on the node by hand, so that a test can set permission and lock
  // without a server record. The node is always a folder, since the tests look at what it means
  // for the items below it.
  CNode* WithPermission(const char16_t* path, const char16_t* permission, bool locked = false) {
    CNode* node = Add(path, NT_FOLDER);
    auto* data = new CKelmoDriveNodeData(node);
    data->m_strPermissionType = permission;
    data->m_bLocked = locked ? 1 : 0;
    node->m_pNodeData = data;
    return node;
  }
  TestDriveHost m_host;
};

// The rules are tried in a fixed order and the first match gives the reason. The system names come
// first with 0, and any other item directly in the root gives 22, even autorun.inf.
TEST_F(PathRules, ChangesAreRefusedForTheFirstReasonThatApplies) {
  WithPermission(u"\\Message\\Room", u"NONE");
  // The file exists but new.txt below does not, and both are refused with 5: the room's permission
  // decides, not the item.
  Add(u"\\Message\\Room\\a.txt", NT_FILE);
  WithPermission(u"\\My Drive\\Locked", u"", true);
  // A folder in this set blocks changes to its contents with 27, while the folder itself may still
  // be changed; the last case shows that.
  m_drive->m_ClassifyingFolderSet.insert(u"\\My Drive\\Scan");
  const struct {
    const char16_t* path;
    int allowed;
    int reason;
  } cases[] = {
      {u"\\System Volume Information", 0, 0},
      {u"\\$RECYCLE.BIN\\", 0, 0},
      {u"\\My Drive\\Scan\\in.pdf", 0, 27},
      {u"\\loose.txt", 0, 22},
      {u"\\autorun.inf", 0, 22},  // a root item before the autorun rule
      {u"\\My Drive\\Locked", 0, 26},
      {u"\\Message\\Room\\a.txt", 0, 5},
      {u"\\Message\\Room\\new.txt", 0, 5},
      {u"\\My Drive\\a.txt", 1, -1},
      {u"\\My Drive\\Scan", 1, -1},
  };
  for (const auto& c : cases) {
    // Starts at -1 for each path, because an allowed change leaves the reason untouched. Callers
    // that do not want the reason may pass null, as the last check does.
    int reason = -1;
    EXPECT_EQ(m_drive->CanModifyPath(c.path, &reason), c.allowed) << Platform::Utf16ToUtf8(c.path);
    EXPECT_EQ(reason, c.reason) << Platform::Utf16ToUtf8(c.path);
    EXPECT_EQ(m_drive->CanModifyPath(c.path, nullptr), c.allowed);
  }
}

// Seven reasons produce four dialogs, in the order of the calls. Reasons without a text are
// ignored silently, so a refusal does not always show a message.
TEST_F(PathRules, AlertsGoToTheMainWindowForTheReasonsThatHaveOne) {
  for (int reason : {0, 5, 12, 22, 23, 26, 27}) m_drive->ShowAlert(reason);
  EXPECT_EQ(m_host.TextsOf("dialog"), (std::vector<CString>{u"ALERT_READ_ONLY", u"ALERT_ROOT_FOLDER",
                                                            u"ALERT_READ_ONLY", u"alert_lock_delete_limit"}));
}

// The "~$" must begin the last component, with something between it and the extension, so "~$.ppt"
// fails and a folder named "~$x" does not count. Extensions match in any case. Word's .docx lock
// files are left out on purpose of both answers: neither function accepts them.
TEST(LockFileNames, OfficeAndPowerPointLockFilesByTheirNames) {
  const struct {
    const char16_t* path;
    bool office;
    bool powerPoint;
  } cases[] = {
      {u"\\My Drive\\~$a.pptx", true, true},  {u"\\My Drive\\~$.ppt", false, false},
      {u"\\My Drive\\~$A.XLSX", true, false}, {u"~$Deck.PPT", true, true},
      {u"\\My Drive\\~$a.docx", false, false}, {u"\\My Drive\\a.pptx", false, false},
      {u"\\~$x\\plain", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsOfficeLockFile(c.path), c.office) << Platform::Utf16ToUtf8(c.path);
    EXPECT_EQ(IsPowerPointLockFile(c.path), c.powerPoint) << Platform::Utf16ToUtf8(c.path);
  }
}

// The walk goes up from the path and stops at the nearest node that has node data. Open with WRITE
// therefore overrides Room with NONE above it. Permission READ does not make a path read-only
// here, but the read-only flag does, even with WRITE. If no such node is found, the path is
// writable.
TEST_F(PathRules, TheFirstAncestorWithNodeDataDecidesUnderTheSharedRoots) {
  WithPermission(u"\\Message\\Room", u"NONE");
  WithPermission(u"\\Message\\Room\\Open", u"WRITE");
  WithPermission(u"\\Collaborative Drive\\Team", u"READ");
  CNode* readOnly = WithPermission(u"\\Collaborative Drive\\Team\\Fixed", u"WRITE");
  readOnly->m_ReadOnly = 1;
  CNode* mine = Add(u"\\My Drive\\mine.txt", NT_FILE);
  mine->m_ReadOnly = 1;
  const struct {
    const char16_t* path;
    bool readOnly;
  } cases[] = {
      {u"\\Message\\Room\\x.txt", true},
      {u"\\Message\\Room\\Open\\x.txt", false},
      {u"\\Collaborative Drive\\Team\\x.txt", false},
      {u"\\Collaborative Drive\\Team\\Fixed\\x.txt", true},
      {u"\\Collaborative Drive\\Other\\x.txt", false},
      {u"\\My Drive\\mine.txt", false},  // outside the shared roots the flag does not count here
  };
  for (const auto& c : cases) EXPECT_EQ(m_drive->IsReadOnlyPath(c.path), c.readOnly) << Platform::Utf16ToUtf8(c.path);

  // On a drive of another kind the flag counts directly. \Folder\x.txt has no node of its own, so
  // the answer comes from its parent.
  MakeDrive(kDriveKindGoogleDrive);
  CNode* other = Add(u"\\Folder", NT_FOLDER);
  other->m_ReadOnly = 1;
  EXPECT_TRUE(m_drive->IsReadOnlyPath(u"\\Folder\\x.txt")) << "other kinds ask the item and its folder";
  EXPECT_FALSE(m_drive->IsReadOnlyPath(u"\\Else\\x.txt"));
}

TEST_F(PathRules, SortOrdersFollowTheColumnsInTurn) {
  CNode* a = Add(u"\\d\\a", NT_FILE, 5);
  CNode* b1 = Add(u"\\d\\B", NT_FILE, 9);
  CNode* b2 = Add(u"\\d\\x\\b", NT_FILE, 2);
  std::vector<CNode*> nodes{a, b1, b2};
  // Each pair is a column and a direction, -1 for descending; a later column is used only when the
  // earlier ones are equal. B and b are equal because names ignore case and the folder part, so
  // the size decides and 2 comes before 9.
  auto order = m_drive->MakeComparator({{PKEY_ItemNameDisplay, -1}, {PKEY_Size, 1}});
  std::sort(nodes.begin(), nodes.end(), order);
  EXPECT_EQ(nodes, (std::vector<CNode*>{b2, b1, a})) << "names descending, then the smaller file first";
  // With no column it can compare, the comparator must answer false both ways, meaning equal.
  // std::sort requires that, and answering true both ways would break it.
  auto none = m_drive->MakeComparator({{PKEY_Author, 1}});
  EXPECT_FALSE(none(a, b1));
  EXPECT_FALSE(none(b1, a));
  auto byName = m_drive->MakeComparator({{PKEY_ItemNameDisplay, 1}});
  CNode* ab = Add(u"\\d\\ab", NT_FILE);
  EXPECT_TRUE(byName(a, ab)) << "a prefix sorts first";
  EXPECT_FALSE(byName(ab, a));
}

TEST_F(PathRules, AMergedRecordThatMatchesKeepsTheCachedContent) {
  CNode* folder = Add(u"\\My Drive", NT_FOLDER);
  folder->m_pList = new CObList(10);
  CNode* file = Add(u"\\My Drive\\a.txt", NT_FILE, 4);
  // The 123 extra steps of 100 ns are less than a second. Server times have whole seconds, so the
  // merge must ignore this fraction or it would see a change in every such file.
  file->m_LastWriteTime = Platform::FileTimeToUInt64(Platform::FileTimeFromUnix(1700000000)) + 123;
  file->SetFlag(NF_STALE, true);
  CResourceObjectList records;
  // The first record of a listing is the folder itself and its children follow. The lock file in
  // the last record must not become a node.
  CResourceObject* block = CResourceObjectList::AllocateBlock(3);
  block[0].path = u"\\My Drive";
  block[1].path = u"\\My Drive\\a.txt";
  block[1].size = 4;
  block[1].modifiedTime = 1700000000;
  block[2].path = u"\\My Drive\\~$b.pptx";
  records.Add(block, 3);
  // Counts are compared with this starting value, since the map may already hold entries that have
  // nothing to do with the test.
  const std::size_t before = m_drive->m_VirtualFileDataMap.GetCount();
  auto buffer = std::make_shared<VirtualFileBuffer>(static_cast<BYTE*>(std::calloc(4, 1)), 4);
  m_drive->m_VirtualFileDataMap.SetAt(file, buffer);
  m_drive->MergeServerList(folder, records, nullptr);
  EXPECT_FALSE(file->HasFlag(NF_STALE));
  EXPECT_EQ(m_drive->m_VirtualFileDataMap.GetCount(), before + 1) << "same time and size: the content stays";
  EXPECT_EQ(folder->m_pList->GetCount(), 1);
  EXPECT_EQ(m_drive->m_NodeMap.Lookup(u"\\My Drive\\~$b.pptx"), nullptr);

  block = CResourceObjectList::AllocateBlock(2);
  block[0].path = u"\\My Drive";
  block[1].path = u"\\My Drive\\a.txt";
  // Only the size differs from the first listing, 5 instead of 4, so this alone must be enough to
  // drop the content.
  block[1].size = 5;
  block[1].modifiedTime = 1700000000;
  CResourceObjectList changed;
  changed.Add(block, 2);
  m_drive->MergeServerList(folder, changed, nullptr);
  EXPECT_EQ(m_drive->m_VirtualFileDataMap.GetCount(), before) << "a new size drops it";
  EXPECT_EQ(file->m_ItemSize, 5u);
}

// Dropping takes the node out of the path map and leaves a deletion record in its folder, so that
// a listing can still report the loss. The record keeps the node's pointer. A null node is
// accepted and ignored.
TEST_F(PathRules, ADroppedNodeLeavesItsFolderWithADeletionRecord) {
  CNode* folder = Add(u"\\My Drive", NT_FOLDER);
  folder->m_pList = new CObList(10);
  CNode* file = Add(u"\\My Drive\\a.txt", NT_FILE);
  m_drive->DropNode(file);
  EXPECT_EQ(m_drive->m_NodeMap.Lookup(u"\\My Drive\\a.txt"), nullptr);
  ASSERT_EQ(folder->m_RefreshInfos.size(), 1u);
  EXPECT_EQ(folder->m_RefreshInfos[0].type, RT_DELETE);
  EXPECT_EQ(folder->m_RefreshInfos[0].node, file);
  m_drive->DropNode(nullptr);
}

TEST_F(PathRules, ExplorerPathsJoinTheLetterAndTheClientPath) {
  m_drive->m_strDriveLetter = u"W:";
  std::vector<CString> paths;
  // The letter already has its colon and client paths begin with a backslash, so the two are
  // joined without a separator. The results keep the order of the nodes.
  m_drive->GetExplorerPaths({Add(u"\\a\\b", NT_FILE), Add(u"\\c", NT_FOLDER)}, paths);
  EXPECT_EQ(paths, (std::vector<CString>{u"W:\\a\\b", u"W:\\c"}));
}

}  // namespace
