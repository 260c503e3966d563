// The child list a folder's server listing builds, and node removal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriveFixture.h"
#include "NuExplorer/ServerManager/ResourceObject.h"
#include "OrbCommon/PathText.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/FileTime.h"

namespace {

// Checks how BuildChildList turns a server listing into nodes and how RemoveNode takes a subtree
// out of the drive. The fixture's Build packs Items into a record block, passes it to the drive
// and returns the paths of the resulting list, after checking that the path index m_NodeMap holds
// the very node listed. The tests then compare those paths, the index, the `created` answer and
// m_DeletedNodeList, where removed nodes wait.
struct Item {
  const char16_t* name;
  bool folder = false;
  bool uploaded = true;
  const char16_t* id = u"";
  std::int64_t size = 0;
  std::int64_t modified = 0;
};

// A depth-1 listing of the folder: its own record, then the items.
void FillListing(CResourceObjectList& list, const CString& folder, const std::vector<Item>& items) {
  // One record more than there are items, because slot 0 is the folder's own: eight items need a
  // block of nine. The block is handed to the list by Add below and not released here, so the
  // count given there has to match this one.
  CResourceObject* records = CResourceObjectList::AllocateBlock(static_cast<std::int64_t>(items.size() + 1));
  records[0].path = folder;
  records[0].isFolder = 1;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Shifted by one past the folder's record, so item 0 fills record 1.
    CResourceObject& r = records[i + 1];
    r.path = OrbCommon::CombinePath(folder, items[i].name, u"\\");
    r.isFolder = items[i].folder;
    r.isUploaded = items[i].uploaded;
    r.id = items[i].id;
    r.size = items[i].size;
    r.modifiedTime = items[i].modified;
  }
  list.Add(records, static_cast<std::int64_t>(items.size() + 1));
}

class ChildListTest : public DriveTest {
 protected:
  // Builds the folder's list; the paths in it, in order.
  std::vector<CString> Build(CNode* folder, const std::vector<Item>& items, bool* created = nullptr) {
    CResourceObjectList records;
    FillListing(records, folder->m_ClientPath, items);
    CObList list(10);
    const bool made = m_drive->BuildChildList(folder, records, &list);
    if (created) *created = made;
    std::vector<CString> paths;
    // GetNext returns the node and moves `at` on; a null position ends the loop, so an empty list
    // gives no paths.
    for (POSITION at = list.GetHeadPosition(); at;) {
      auto* node = static_cast<CNode*>(list.GetNext(at));
      EXPECT_EQ(m_drive->m_NodeMap.Lookup(node->m_ClientPath), node) << Platform::Utf16ToUtf8(node->m_ClientPath.View());
      paths.push_back(node->m_ClientPath);
    }
    return paths;
  }
};

// Pairs of near-equal items mark the edges of the rules: "~$deck.pptx" goes but "~$.ppt", with
// nothing between prefix and extension, stays; an item not uploaded goes if it is a file and stays
// if it is a folder. The kept paths come back in listing order.
TEST_F(ChildListTest, ListedItemsBecomeNodesExceptThoseTheDriveNeverShows) {
  CNode* myDrive = Add(u"\\My Drive", NT_FOLDER);
  bool created = false;
  const auto listed = Build(myDrive,
                            {{u"a.txt", false, true, u"A", 5},
                             {u"sub", true, true, u"S"},
                             {u"~$deck.pptx"},
                             {u"~$.ppt"},
                             {u"up.bin", false, false},
                             {u"up folder", true, false},
                             {u"##__[INTERNAL_DATA]__##", true},
                             {u"desktop.ini"}},
                            &created);
  EXPECT_TRUE(created);
  EXPECT_EQ(listed, (std::vector<CString>{u"\\My Drive\\a.txt", u"\\My Drive\\sub", u"\\My Drive\\~$.ppt",
                                          u"\\My Drive\\up folder", u"\\My Drive\\desktop.ini"}));
  CNode* file = m_drive->m_NodeMap.Lookup(u"\\My Drive\\a.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->m_Type, NT_FILE);
  EXPECT_EQ(file->m_ItemSize, 5u);
  EXPECT_EQ(file->m_ID, u"A");
  EXPECT_EQ(m_drive->m_NodeMap.Lookup(u"\\My Drive\\sub")->m_Type, NT_FOLDER);
  for (const char16_t* hidden : {u"\\My Drive\\~$deck.pptx", u"\\My Drive\\up.bin", u"\\My Drive\\##__[INTERNAL_DATA]__##"})
    EXPECT_EQ(m_drive->m_NodeMap.Lookup(hidden), nullptr) << Platform::Utf16ToUtf8(hidden);

  // In the root the system's own files are left out, the internal folder is not.
  EXPECT_EQ(Build(m_drive->m_pRootNode, {{u"DESKTOP.INI"}, {u"autorun.inf"}, {u"System Volume Information", true},
                                         {u"##__[INTERNAL_DATA]__##", true}}),
            (std::vector<CString>{u"\\##__[INTERNAL_DATA]__##"}));
}

// A known node survives if the server's item has the same id, or if the node had no id yet, as
// `unnamed` shows. Another id ("OLD" against "NEW") or a change between file and folder puts a new
// node at the path.
TEST_F(ChildListTest, KnownNodesAreReusedUnlessTheServerItemIsAnotherOne) {
  CNode* folder = Add(u"\\f", NT_FOLDER);
  constexpr std::int64_t kTime = 1600000000;
  // The nodes keep FILETIME values while the listing carries Unix seconds. With the converted time
  // on both known files, `same` matches its record in time and size, and `grown` differs in size,
  // 1 against 2.
  const ULONGLONG written = Platform::FileTimeToUInt64(Platform::FileTimeFromUnix(kTime));
  // Two known files with cached content (a block list): one unchanged on
  // the server, one grown.
  CNode* same = Add(u"\\f\\same.txt", NT_FILE, 9);
  same->SetID(u"S");
  same->SetFlag(NF_STALE, true);
  same->m_LastWriteTime = written;
  same->m_pList = new CObList(10);
  CNode* grown = Add(u"\\f\\grown.txt", NT_FILE, 1);
  grown->m_LastWriteTime = written;
  grown->m_pList = new CObList(10);
  CNode* unnamed = Add(u"\\f\\new id.txt", NT_FILE);
  CNode* replaced = Add(u"\\f\\replaced.txt", NT_FILE);
  replaced->SetID(u"OLD");
  CNode* fileNowFolder = Add(u"\\f\\was file", NT_FILE);
  CNode* folderNowFile = Add(u"\\f\\was folder", NT_FOLDER);
  CNode* inside = Add(u"\\f\\was folder\\inside.txt", NT_FILE);
  // A node flagged as deleted locally stays in the index, yet the server's record for it neither
  // lists it nor replaces it.
  CNode* gone = Add(u"\\f\\deleted.txt", NT_FILE);
  gone->SetFlag(NF_DELETED, true);
  const std::size_t parkedBefore = m_drive->m_DeletedNodeList.GetCount();

  bool created = false;
  const auto listed = Build(folder,
                            {{u"same.txt", false, true, u"S", 9, kTime},
                             {u"grown.txt", false, true, u"G", 2, kTime},
                             {u"new id.txt", false, true, u"N"},
                             {u"replaced.txt", false, true, u"NEW"},
                             {u"was file", true, true},
                             {u"was folder", false, true},
                             {u"deleted.txt"}},
                            &created);
  EXPECT_TRUE(created);
  EXPECT_EQ(listed, (std::vector<CString>{u"\\f\\same.txt", u"\\f\\grown.txt", u"\\f\\new id.txt", u"\\f\\replaced.txt",
                                          u"\\f\\was file", u"\\f\\was folder"}));
  EXPECT_EQ(m_drive->m_NodeMap.Lookup(u"\\f\\same.txt"), same);
  EXPECT_FALSE(same->HasFlag(NF_STALE));
  EXPECT_NE(same->m_pList, nullptr) << "unchanged: its cached content stays";
  EXPECT_EQ(m_drive->m_NodeMap.Lookup(u"\\f\\grown.txt"), grown);
  EXPECT_EQ(grown->m_pList, nullptr) << "changed: its cached content goes";
  EXPECT_EQ(grown->m_ItemSize, 2u);
  EXPECT_EQ(m_drive->m_NodeMap.Lookup(u"\\f\\new id.txt"), unnamed);
  EXPECT_EQ(m_drive->m_NodeMap.Lookup(u"\\f\\deleted.txt"), gone);
  // Reading m_ClientPath of the old nodes works only because they are parked in m_DeletedNodeList
  // and not yet freed; a Purge before this loop could leave the pointers dangling.
  for (CNode* old : {replaced, fileNowFolder, folderNowFile})
    EXPECT_NE(m_drive->m_NodeMap.Lookup(old->m_ClientPath), old) << Platform::Utf16ToUtf8(old->m_ClientPath.View());
  EXPECT_EQ(m_drive->m_NodeMap.Lookup(u"\\f\\was folder\\inside.txt"), nullptr);
  EXPECT_EQ(m_drive->m_NodeMap.Lookup(u"\\f\\was file")->m_Type, NT_FOLDER);
  EXPECT_EQ(m_drive->m_NodeMap.Lookup(u"\\f\\was folder")->m_Type, NT_FILE);
  // The replaced nodes and the one inside the old folder wait to be deleted.
  EXPECT_EQ(m_drive->m_DeletedNodeList.GetCount(), parkedBefore + 4);
  (void)inside;

  // `created` is still true from the first build, so the false below has to come from this call: a
  // listing met entirely by known nodes creates none.
  EXPECT_EQ(Build(folder, {{u"same.txt", false, true, u"S", 9, kTime}}, &created).size(), 1u);
  EXPECT_FALSE(created);
}

// The siblings all begin with "\\a", so a bare prefix test would take them too. In code unit order
// "\\a b" and "\\a.txt" come before "\\a\\" and "\\ab" after it, which puts siblings on both sides
// of the subtree.
TEST_F(ChildListTest, RemovingAFolderTakesWhatIsBelowItAndNoSibling) {
  for (const char16_t* folder : {u"\\a", u"\\a\\b"}) Add(folder, NT_FOLDER);
  for (const char16_t* file : {u"\\a\\b\\c.txt", u"\\a\\d.txt", u"\\ab", u"\\a b", u"\\a.txt"}) Add(file, NT_FILE);
  // Counts are compared with these starting values, since the fixture's drive may already hold
  // nodes such as the root.
  const std::size_t indexed = m_drive->m_NodeMap.GetCount();
  const std::size_t parked = m_drive->m_DeletedNodeList.GetCount();

  m_drive->RemoveNode(u"\\nothing", 1);
  EXPECT_EQ(m_drive->m_NodeMap.GetCount(), indexed);
  EXPECT_EQ(m_drive->m_DeletedNodeList.GetCount(), parked);

  // The capital letter is deliberate: the path is matched without regard to case, for the folder
  // and for what lies below it.
  m_drive->RemoveNode(u"\\A", 0);
  for (const char16_t* removed : {u"\\a", u"\\a\\b", u"\\a\\b\\c.txt", u"\\a\\d.txt"})
    EXPECT_EQ(m_drive->m_NodeMap.Lookup(removed), nullptr) << Platform::Utf16ToUtf8(removed);
  for (const char16_t* kept : {u"\\ab", u"\\a b", u"\\a.txt"})
    EXPECT_NE(m_drive->m_NodeMap.Lookup(kept), nullptr) << Platform::Utf16ToUtf8(kept);
  // Four nodes are parked: the folder, its subfolder and the two files inside them.
  EXPECT_EQ(m_drive->m_DeletedNodeList.GetCount(), parked + 4);
}

}  // namespace
