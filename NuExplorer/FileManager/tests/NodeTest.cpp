/*
 * Checks how a CNode gets its content and what it passes on. Its fields are filled from a server
 * record, its extra data depends on the drive kind, and a copy takes over some state and drops the
 * rest. Folders also collect refresh records that remember their state at that moment. File nodes
 * share their data blocks with the drive's read cache and may take size and time from a cached
 * file entry, so the last tests follow both sides when a node lets go or an entry is absent.
 */
#include <gtest/gtest.h>

#include "DriveFixture.h"
#include "NuExplorer/FileManager/FileData.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "NuExplorer/ServerManager/ResourceObject.h"

namespace {

using NodeTest = DriveTest;

// Extensions come back in lower case, and a folder has none even if its name ends in .pdf. Having
// an extension does not imply a preview: .jpe gets no preview type while .jpeg does.
TEST_F(NodeTest, ExtensionAndPreviewType) {
  struct Case {
    const char16_t* path;
    std::uint32_t type;
    const char16_t* extension;
    const char16_t* thumbnail;
  } cases[] = {
      {u"\\docs.old\\readme", NT_FILE, u"old\\readme", u""},  // the last "." of the whole path
      {u"\\Report.PDF", NT_FILE, u"pdf", u"pdf"},
      {u"\\a.jpe", NT_FILE, u"jpe", u""},
      {u"\\photo.JPEG", NT_FILE, u"jpeg", u"jpeg"},
      {u"\\noext", NT_FILE, u"", u""},
      {u"\\folder.pdf", NT_FOLDER, u"", u""},
  };
  for (const Case& c : cases) {
    CNode node(u"", m_drive.get());
    node.m_Type = c.type;
    node.SetClientPath(c.path);
    EXPECT_EQ(node.GetExtension(), CString(c.extension)) << CStringA(c.path).GetString();
    // The constructor takes no type, so the folder case has nothing to check beyond this point.
    if (c.type != NT_FILE) continue;
    // The preview type is chosen when the node is made with its path.
    CNode made(c.path, m_drive.get());
    EXPECT_EQ(made.m_ThumbnailExt, CString(c.thumbnail)) << CStringA(c.path).GetString();
  }
}

TEST_F(NodeTest, ServerRecordFillsFileAndFolder) {
  CResourceObject file;
  file.id = u"F1";
  file.numericId = 77;
  file.downloadUrl = u"https://d/1";
  file.size = 1234;
  file.isReadOnly = 1;
  file.createdTime = 0;
  file.modifiedTime = 10;
  // The node starts with type 0, so the type checked below can only come from the record.
  CNode* node = Add(u"\\a.docx", 0);
  node->m_Attributes = 0x21;
  node->m_ModifyTimeToSet = 5;
  node->SetServerFileInfo(&file);
  EXPECT_EQ(node->m_ID, u"F1");
  EXPECT_EQ(node->m_Type, NT_FILE);
  EXPECT_EQ(node->m_ItemSize, 1234u);
  EXPECT_EQ(node->m_Attributes, 0x21u) << "a file keeps its other attribute bits";
  EXPECT_EQ(node->m_FileId, 77u);
  EXPECT_EQ(node->m_ReadOnly, 1);
  // Server times are seconds since 1970, node times are 100 ns steps since 1601. Zero therefore
  // becomes 116444736000000000, and 10 seconds add 100000000.
  EXPECT_EQ(node->m_CreationTime, 116444736000000000ULL);
  EXPECT_EQ(node->m_LastWriteTime, 116444736100000000ULL);
  EXPECT_EQ(node->m_LastAccessTime, node->m_LastWriteTime);
  EXPECT_EQ(node->m_ModifyTimeToSet, 5u);

  CResourceObject folder;
  folder.id = u"D1";
  folder.isFolder = 1;
  folder.size = 999;
  // 1601 lies 11644473600 seconds before 1970, so this value would be negative as a file time; it
  // becomes 0 instead of wrapping to a huge number.
  folder.createdTime = -20000000000LL;
  CNode* dir = Add(u"\\Dir", 0, 5);
  // The folder starts with size 5 and its record says 999, yet its size ends as 0: folders take no
  // size from the server.
  dir->SetServerFileInfo(&folder);
  EXPECT_EQ(dir->m_Type, NT_FOLDER);
  EXPECT_EQ(dir->m_ItemSize, 0u);
  EXPECT_EQ(dir->m_Attributes, 0x90u);
  EXPECT_EQ(dir->m_CreationTime, 0u) << "before 1601";

  // A null record is accepted and leaves the node as it was.
  dir->SetServerFileInfo(nullptr);
  EXPECT_EQ(dir->m_ID, u"D1");
}

// The drive kind decides which data class a node gets when its data is set or reset; Dropbox nodes
// get none. A record whose root file id equals its own id is a share's root.
TEST_F(NodeTest, NodeDataFollowsTheDriveKind) {
  CResourceObject record;
  record.id = u"X";
  record.rootFileId = u"X";
  record.permissionType = u"WRITE";
  record.canShareLink = 0;

  CNode* kelmo = Add(u"\\k", NT_FILE);
  kelmo->ResetNodeData(m_drive.get());
  auto* empty = dynamic_cast<CKelmoDriveNodeData*>(kelmo->m_pNodeData);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->m_bCanShareLink, 1) << "company default";
  EXPECT_EQ(empty->m_bCanMakeFileRequest, 1);
  EXPECT_EQ(empty->m_pOwner, kelmo);
  kelmo->SetNodeData(&record);
  // The pointer is fetched again, not reused from above, because SetNodeData is free to replace
  // the object.
  auto* filled = dynamic_cast<CKelmoDriveNodeData*>(kelmo->m_pNodeData);
  EXPECT_EQ(filled->m_bShareRoot, 1) << "its root file id is its own id";
  EXPECT_EQ(filled->m_strPermissionType, u"WRITE");
  EXPECT_EQ(filled->m_bCanShareLink, 0);

  // A copied node gets its own data object, and that object's owner must be the copy. A shared
  // object would point back to only one of the two nodes.
  CNode copy(u"\\k2", kelmo);
  auto* cloned = dynamic_cast<CKelmoDriveNodeData*>(copy.m_pNodeData);
  ASSERT_NE(cloned, nullptr);
  EXPECT_NE(cloned, filled);
  EXPECT_EQ(cloned->m_pOwner, &copy);
  EXPECT_EQ(cloned->m_strPermissionType, u"WRITE");

  m_drive->m_dwDriveKind = kDriveKindQuillet;
  CNode quillet(u"\\q", m_drive.get());
  quillet.SetNodeData(&record);
  EXPECT_NE(dynamic_cast<CQuilletNodeData*>(quillet.m_pNodeData), nullptr);

  m_drive->m_dwDriveKind = kDriveKindDropbox;
  CNode other(u"\\o", m_drive.get());
  other.SetNodeData(&record);
  other.ResetNodeData(m_drive.get());
  EXPECT_EQ(other.m_pNodeData, nullptr);
}

// A copy counts as explored only when its source was listed, has no children and has no refresh
// record waiting. Otherwise the copy would claim a complete listing that it does not have. The
// constructor and Assign follow the same rule, but Assign keeps the target's path.
TEST_F(NodeTest, CopyKeepsTheExploredRuleAndTakesTheMappedId) {
  struct Case {
    const char* name;
    bool listed;
    bool child;
    bool refresh;
    bool explored;
  } cases[] = {
      {"listed and empty", true, false, false, true},
      {"listed with a child", true, true, false, false},
      {"listed with a refresh record", true, false, true, false},
      {"never listed", false, false, false, false},
  };
  for (const Case& c : cases) {
    CNode source(u"\\src", m_drive.get());
    source.m_Type = NT_FOLDER;
    CNode child(u"\\src\\c", m_drive.get());
    if (c.listed) source.m_pList = new CObList(10);
    if (c.child) source.m_pList->AddTail(&child);
    if (c.refresh) source.AddRefreshInfo(RT_ADD, nullptr);
    CNode copy(u"\\dst", &source);
    EXPECT_EQ(copy.IsExplored(), c.explored) << c.name;
    CNode target(u"\\keep", m_drive.get());
    target.m_Type = NT_FOLDER;
    target.Assign(&source);
    EXPECT_EQ(target.IsExplored(), c.explored) << c.name;
    EXPECT_EQ(target.m_ClientPath, u"\\keep") << "Assign keeps the path";
    // The child lives on the stack and is destroyed before the source, so it must leave the list
    // first or the source would be left with a dangling pointer.
    if (c.child) source.m_pList->RemoveAll();
  }

  // The id of a copy comes from the path map under its new path, in any case, not from the source.
  // Flags and open count belong to the source's own use and start at zero.
  m_drive->m_PathIDMap.SetAt(u"\\New\\A.txt", 1, u"MAPPED");
  CNode source(u"\\old.txt", m_drive.get());
  source.m_Type = NT_FILE;
  source.m_Flags = 0xFF;
  source.m_OpenCount = 2;
  CNode mapped(u"\\new\\a.txt", &source);
  EXPECT_EQ(mapped.m_ID, u"MAPPED");
  EXPECT_EQ(mapped.m_Flags.load(), 0);
  EXPECT_EQ(mapped.m_OpenCount.load(), 0);
  CNode unmapped(u"\\none.txt", &source);
  EXPECT_EQ(unmapped.m_ID, u"") << "the map answered -1";
}

TEST_F(NodeTest, RefreshRecordsAndFlags) {
  CNode* folder = Add(u"\\F", NT_FOLDER);
  CNode* file = Add(u"\\F\\x.txt", NT_FILE);
  // A record made without a node carries the folder's own path. It also keeps whether the folder
  // was listed at that moment, so this one stays unexplored although the list is created right
  // after.
  folder->AddRefreshInfo(RT_CLEAR, nullptr);
  folder->m_pList = new CObList(10);
  folder->AddRefreshInfo(RT_ADD, file);
  ASSERT_EQ(folder->m_RefreshInfos.size(), 2u);
  EXPECT_EQ(folder->m_RefreshInfos[0].path, u"\\F");
  EXPECT_FALSE(folder->m_RefreshInfos[0].explored);
  EXPECT_EQ(folder->m_RefreshInfos[1].path, u"\\F\\x.txt");
  EXPECT_EQ(folder->m_RefreshInfos[1].node, file);
  EXPECT_TRUE(folder->m_RefreshInfos[1].explored);

  file->AddRefreshInfo(RT_MODIFY, nullptr);
  EXPECT_TRUE(file->m_RefreshInfos.empty()) << "a file records nothing";

  file->SetFlag(NF_CACHED, true);
  file->SetFlag(NF_STALE, true);
  file->SetFlag(NF_STALE, false);
  // Flags are given as bit indexes: 0x40 is bit 6, the cached flag, and clearing the stale flag
  // leaves it alone. Indexes run from 0 to 7, so 8 throws.
  EXPECT_EQ(file->m_Flags.load(), 0x40);
  try {
    file->SetFlag(8, true);
    FAIL() << "index 8 was accepted";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Invalid Index!");
  }
  file->SetSnapshotOwner(u"C:\\app.exe", TRUE);
  EXPECT_TRUE(file->HasFlag(NF_SHARE_MODE));
  file->SetSnapshotOwner(u"", FALSE);
  EXPECT_FALSE(file->HasFlag(NF_SHARE_MODE));
  EXPECT_EQ(file->m_SnapshotOwner, u"");
}

// A block is held by the file's list and by the read cache. ReleaseChildren deletes the list and
// clears the block's back pointer, but the cache keeps the block and its 100 bytes. The cached
// file entry survives only if the node has the cached flag.
TEST_F(NodeTest, ReleaseChildrenLeavesBlocksCachedWithoutOwner) {
  for (bool cached : {false, true}) {
    CNode* file = Add(cached ? u"\\c.bin" : u"\\u.bin", NT_FILE);
    file->SetID(cached ? u"IDC" : u"IDU");
    file->SetFlag(NF_CACHED, cached);
    m_drive->m_CacheFileManager.Insert(file->m_ID, u"C:\\nonexistent\\x", 10, 20, 600);
    auto* block = new CFileData;
    block->m_Size = 100;
    block->m_pNode = file;
    file->m_pList = new CObList(10);
    file->m_pList->AddTail(block);
    m_drive->m_LRUList.Insert(block);

    file->ReleaseChildren();
    EXPECT_EQ(file->m_pList, nullptr);
    EXPECT_EQ(block->m_pNode, nullptr) << "the block stays in the read cache, owned by it";
    EXPECT_EQ(m_drive->m_LRUList.GetTotal(), 100);
    EXPECT_EQ(m_drive->m_CacheFileManager.GetCacheFile(file->m_ID) != nullptr, cached);
    // Empties the cache so that the next round's total starts at zero again.
    m_drive->m_LRUList.Clear();
  }
}

// Both the cached flag and an entry are needed. With the flag alone the size is the node's own 5,
// with the entry it is 50 and the time 60, and without the flag it is 5 again even though the
// entry is still there.
TEST_F(NodeTest, CachedSizeAndTimeFallBackWhenTheEntryExpired) {
  CNode* file = Add(u"\\f.bin", NT_FILE, 5);
  file->m_LastWriteTime = 6;
  file->SetID(u"ID");
  file->SetFlag(NF_CACHED, true);
  EXPECT_EQ(file->GetFileSize(), 5u) << "no entry";
  m_drive->m_CacheFileManager.Insert(u"ID", u"C:\\nonexistent\\y", 50, 60, 600);
  EXPECT_EQ(file->GetFileSize(), 50u);
  EXPECT_EQ(file->GetLastWriteTime(), 60u);
  file->SetFlag(NF_CACHED, false);
  EXPECT_EQ(file->GetFileSize(), 5u);
}

}  // namespace
