/*
 * Checks the structures a drive uses to translate between client paths, server paths and ids, and
 * those that hold nodes and folders on their way out. The root and path maps are exercised on
 * their own, without a drive. The other tests use the fixture's drive, where parking a node also
 * has to clear its entry in the id map. Nodes parked for deletion are freed by purges once nobody
 * uses them. Queued folder changes are applied by a worker after a pause, which a fake clock
 * drives.
 */
#include <gtest/gtest.h>

#include "DriveFixture.h"
#include "NuExplorer/FileManager/PathIDMap.h"
#include "NuExplorer/FileManager/RootInfo.h"
#include "NuCommon/LocalizedRootNames.h"
#include "Platform/Thread/FakeClock.h"

namespace {

// Makes a new record that carries nothing but its id. Two calls with the same id give two objects
// for one share, which is how the tests present a known share a second time.
std::shared_ptr<CRootInfo> Share(const char16_t* rootId) {
  auto root = std::make_shared<SharedFolderRootInfo>();
  root->m_strRootId = rootId;
  return root;
}

CString Collab(const char16_t* rest) { return CString(LocalizedRootNames.CollaborativeDrivePath) + rest; }

TEST(RootInfoMap, SameNamesGetNumberedAndServerPathsLoseTheSuffix) {
  CRootInfoMap roots;
  auto first = Share(u"S1");
  auto second = Share(u"S2");
  auto third = Share(u"S3");
  EXPECT_TRUE(roots.Insert(Collab(u"\\Team"), first).isNew);
  RootInsertResult r2 = roots.Insert(Collab(u"\\Team"), second);
  EXPECT_TRUE(r2.isNew);
  EXPECT_EQ(r2.finalPath, Collab(u"\\Team (1)"));
  // The suffix " (1)" is 4 characters long. ToServerPath needs this length to cut the number off
  // again, since the server knows the share as plain Team.
  EXPECT_EQ(second->m_nSuffixLength, 4);
  // Names collide regardless of case: \team meets \Team, and (1) is taken, so it becomes (2) while
  // keeping its own spelling.
  RootInsertResult r3 = roots.Insert(Collab(u"\\team"), third);
  EXPECT_EQ(r3.finalPath, Collab(u"\\team (2)"));

  // The id decides whether a share is new. S2 comes back under its base name, so it keeps "Team
  // (1)" and is not numbered again; the lookup below still returns the record inserted first.
  RootInsertResult again = roots.Insert(Collab(u"\\Team"), Share(u"S2"));
  EXPECT_FALSE(again.isNew);
  EXPECT_EQ(again.finalPath, Collab(u"\\Team (1)")) << "the known share keeps its numbered name";

  // The first two components pick the share, in any case, and the rest of the path is ignored.
  EXPECT_EQ(roots.FindByPath(Collab(u"\\TEAM (1)\\docs\\x.txt")), second);
  second->m_strClientPath = Collab(u"\\Team (1)");
  // When a suffix is removed, the share's part is rebuilt with forward slashes and the deeper part
  // keeps its backslashes. A share without a suffix just loses the drive root's name, as the next
  // check shows.
  EXPECT_EQ(second->ToServerPath(Collab(u"\\Team (1)\\docs\\x.txt")), u"/Team/docs\\x.txt");
  EXPECT_EQ(first->ToServerPath(Collab(u"\\Team\\x.txt")), u"\\Team\\x.txt");
  EXPECT_EQ(roots.PathByRootId(u"S2"), Collab(u"\\Team (1)"));
  EXPECT_EQ(roots.FindByPath(Collab(u"")), nullptr) << "fewer than two components";
  EXPECT_EQ(roots.FindByPath(CString(LocalizedRootNames.MyDrivePath) + u"\\Team"), nullptr);
}

// Windows drops a dot at the end of a name, so the client sees the full-width dot U+FF0E instead.
// The flag on the record lets ToServerPath put the real dot back.
TEST(RootInfoMap, TrailingDotAndRename) {
  CRootInfoMap roots;
  auto plan = Share(u"P");
  RootInsertResult result = roots.Insert(Collab(u"\\Plan."), plan);
  EXPECT_TRUE(result.isNew);
  EXPECT_EQ(result.finalPath, Collab(u"\\Plan\xFF0E"));
  EXPECT_EQ(plan->m_bTrailingDot, 1);
  EXPECT_EQ(plan->ToServerPath(result.finalPath + u"\\a.txt"), u"/Plan./a.txt");

  // The same id under a different base name is a rename: the old path stops working and the new
  // record replaces the old one.
  auto renamed = Share(u"P");
  RootInsertResult moved = roots.Insert(Collab(u"\\Budget"), renamed);
  EXPECT_FALSE(moved.isNew);
  EXPECT_EQ(moved.finalPath, Collab(u"\\Budget"));
  EXPECT_EQ(roots.FindByPath(Collab(u"\\Plan\xFF0E")), nullptr) << "the old name no longer finds it";
  EXPECT_EQ(roots.FindByPath(Collab(u"\\budget\\x")), renamed);

  // A record handed out stays valid after the map lets it go.
  std::shared_ptr<CRootInfo> held = roots.FindByPath(Collab(u"\\Budget"));
  roots.RemoveByRootId(u"P");
  EXPECT_EQ(roots.FindByPath(Collab(u"\\Budget")), nullptr);
  EXPECT_EQ(held->m_strRootId, u"P");
}

// Paths are stored in lower case and joined with "|", so spellings that differ in case count as
// one path. The last argument of AddPath chooses between appending (true) and replacing what is
// there (false).
TEST(PathMaps, IdPathsAppendAndRemoveAndPathIdsRemoveRecursively) {
  CIDPathMap ids;
  ids.AddPath(u"I", u"\\A\\x.txt", true);
  ids.AddPath(u"I", u"\\b\\x.txt", true);
  ids.AddPath(u"I", u"\\a\\X.TXT", true);
  EXPECT_EQ(ids.Lookup(u"I"), u"\\a\\x.txt|\\b\\x.txt") << "an existing path is not added twice";
  ids.RemovePath(u"I", u"\\a\\x.txt");
  EXPECT_EQ(ids.Lookup(u"I"), u"\\b\\x.txt");
  ids.RemovePath(u"I", u"\\b\\x.txt");
  EXPECT_EQ(ids.Lookup(u"I"), u"") << "the only path gone, the id goes";
  ids.AddPath(u"J", u"\\one", true);
  ids.AddPath(u"J", u"\\two", false);
  EXPECT_EQ(ids.Lookup(u"J"), u"\\two") << "replace mode";

  CPathIDMap paths;
  for (const char16_t* path : {u"\\a", u"\\A\\b", u"\\a\\b\\c", u"\\ab", u"\\b"}) paths.SetAt(path, 7, path);
  std::int32_t type = 0;
  EXPECT_EQ(paths.Lookup(u"\\AB", &type), u"\\ab");
  EXPECT_EQ(type, 7);
  // A recursive removal takes the path and what lies below it, compared without case. \ab stays
  // although it begins with the same letters, because a separator must follow the prefix.
  paths.RemovePath(u"\\A", true);
  // A missing path is answered with "-1", not with an empty string, so callers have to test for
  // that text.
  EXPECT_EQ(paths.Lookup(u"\\a"), u"-1");
  EXPECT_EQ(paths.Lookup(u"\\a\\b\\c"), u"-1");
  EXPECT_EQ(paths.Lookup(u"\\ab"), u"\\ab");
  paths.RemovePath(u"\\b", false);
  type = 0;
  EXPECT_EQ(paths.Lookup(u"\\b", &type), u"-1");
  EXPECT_EQ(type, 0) << "the type is written only when found";
}

using RetiredNodes = DriveTest;

// A purge frees a parked node once both its open count and its enumeration count are zero. Of
// three nodes, idle goes first and two remain; closing the open one leaves the listed one. A
// parked pointer may be used only while one of the counts holds it, as the decrement below does.
TEST_F(RetiredNodes, AnOpenParkedNodeSurvivesPurgesUntilClosed) {
  CNode* open = new CNode(u"\\open.txt", m_drive.get());
  CNode* listed = new CNode(u"\\listed.txt", m_drive.get());
  CNode* idle = new CNode(u"\\idle.txt", m_drive.get());
  open->m_OpenCount = 1;
  listed->m_EnumRefs = 1;
  {
    // Add is called with the list's lock held, and the block ends that lock before the purges
    // start.
    OrbCommon::CLockGuard guard(m_drive->m_DeletedNodeList.Lock());
    for (CNode* node : {open, listed, idle}) m_drive->m_DeletedNodeList.Add(node);
  }
  m_drive->m_DeletedNodeList.Purge();
  m_drive->m_DeletedNodeList.Purge();
  EXPECT_EQ(m_drive->m_DeletedNodeList.GetCount(), 2u);
  --open->m_OpenCount;
  m_drive->m_DeletedNodeList.Purge();
  EXPECT_EQ(m_drive->m_DeletedNodeList.GetCount(), 1u);
  // The listed one is left for the drive's end (ASan checks it is freed).
}

TEST_F(RetiredNodes, ParkingForgetsTheIdPathsOnMultiPathDrives) {
  MakeDrive(kDriveKindGoogleDrive);
  CNode* node = Add(u"\\a\\x.txt", NT_FILE);
  node->SetID(u"G");
  EXPECT_EQ(m_drive->m_IDPathMap.Lookup(u"G"), u"\\a\\x.txt");
  // The node leaves the path map before it is parked, so that no lookup by path can reach a node a
  // purge may free.
  m_drive->m_NodeMap.RemoveKey(u"\\a\\x.txt");
  OrbCommon::CLockGuard guard(m_drive->m_DeletedNodeList.Lock());
  m_drive->m_DeletedNodeList.Add(node);
  EXPECT_EQ(m_drive->m_IDPathMap.Lookup(u"G"), u"");
}

using FakeDeletion = DriveTest;

// Update with false tracks a folder, once however often it is called, and with true forgets it.
// Contains accepts the folder itself and anything below it, in any case, but not \Bigger, which
// merely shares the letters.
TEST_F(FakeDeletion, FoldersAreTrackedAndDeletesShownLocally) {
  CFolderList& folders = m_drive->m_FolderList;
  folders.Update(u"\\Big", false);
  folders.Update(u"\\Big", false);
  EXPECT_EQ(folders.Snapshot().size(), 1u);
  EXPECT_TRUE(folders.Contains(u"\\big\\sub\\x.txt"));
  EXPECT_TRUE(folders.Contains(u"\\BIG\\"));
  EXPECT_FALSE(folders.Contains(u"\\Bigger"));

  CNode* parent = Add(u"\\Big\\sub", NT_FOLDER);
  CNode* item = Add(u"\\Big\\sub\\x.txt", NT_FILE);
  // The item is not freed here: it gets a flag, and its parent gets a deletion record pointing to
  // it.
  folders.MarkDeleted(item);
  EXPECT_TRUE(item->HasFlag(NF_DELETED));
  ASSERT_EQ(parent->m_RefreshInfos.size(), 1u);
  EXPECT_EQ(parent->m_RefreshInfos[0].type, RT_DELETE);
  EXPECT_EQ(parent->m_RefreshInfos[0].node, item);

  folders.Update(u"\\Big", true);
  EXPECT_TRUE(folders.Snapshot().empty());
}

TEST_F(FakeDeletion, TheWorkerAppliesQueuedPathsAfterItsPauseAndStopEndsThePause) {
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  {
    // The list lives in an inner block so that it is gone before the fake clock is uninstalled.
    CFolderList folders(m_drive.get());
    folders.Update(u"\\Renamed", false);
    folders.Update(u"\\Kept", false);
    folders.Queue(u"\\Renamed");
    folders.Queue(u"\\Unknown");
    // The clock may move only once the worker is asleep; a step taken earlier would not count
    // toward its pause.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(1000);
    ASSERT_TRUE(folders.WaitForRounds(1, 10000));
    EXPECT_EQ(folders.Snapshot(), (std::list<CString>{u"\\Kept"}));

    folders.Queue(u"\\Kept");
    ASSERT_TRUE(clock.WaitForSleepers(1));
    folders.Stop();  // during the worker's pause: it returns without the clock moving
    EXPECT_TRUE(folders.Snapshot().empty());
  }
  Platform::FakeClock::Uninstall();
}

}  // namespace
