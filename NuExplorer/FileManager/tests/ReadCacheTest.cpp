/*
 * Checks the eviction order and capacity of the read cache, and the age and path matching of the
 * upload records. A cached block is reachable from two sides, its node's list and the LRU list, so
 * the cache tests look at both: an evicted block must leave the node's list, and the last one must
 * take that list with it. The upload test runs on a fake clock, so record ages are exact.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "DriveFixture.h"
#include "NuExplorer/FileManager/FileData.h"
#include "NuExplorer/FileManager/FileDataLRU.h"
#include "NuExplorer/FileManager/UploadRecordList.h"
#include "Platform/Thread/FakeClock.h"

namespace {

constexpr INT64 kMiB = 1048576;

using ReadCache = DriveTest;

// A block of the file node, linked into its list the way the read pipeline
// links it. The buffer is tiny: only m_Size counts.
CFileData* Block(CNode* node, INT64 position, INT64 size = kMiB) {
  auto* block = new CFileData;
  block->m_Position = position;
  block->m_Size = size;
  block->m_pData = static_cast<BYTE*>(std::malloc(1));
  block->m_pNode = node;
  OrbCommon::CLockGuard guard(&node->m_ListLock);
  // The list is made on demand, since evicting a node's last block frees it and leaves m_pList
  // null.
  if (!node->m_pList) node->m_pList = new CObList(10);
  node->m_pList->AddTail(block);
  return block;
}

bool Holds(CNode* node, CFileData* block) {
  OrbCommon::CLockGuard guard(&node->m_ListLock);
  // Only the pointer value is compared, so a block that was already evicted and freed can be asked
  // for.
  return node->m_pList && node->m_pList->Find(block);
}

TEST_F(ReadCache, EvictsTheLeastRecentlyUsedBlockAndTheLastBlockFreesTheList) {
  CFileDataLRU& cache = m_drive->m_LRUList;
  // Bring the capacity from 512 MiB down to 4 MiB, then fill 3 MiB.
  CNode* filler = Add(u"\\filler.bin", NT_FILE);
  // Seven halvings take 512 MiB to 4 MiB. Each round needs a new block: an empty cache refuses to
  // shrink, and each successful call drops a block even when the total already fits.
  for (int i = 0; i < 7; ++i) {
    cache.Insert(Block(filler, 0));
    ASSERT_TRUE(cache.ReduceCapacity());
  }
  ASSERT_EQ(cache.GetCapacity(), 4 * kMiB);
  EXPECT_EQ(filler->m_pList, nullptr) << "every block of the node gone, its list went with the last";
  // The eighth halving reaches 2 MiB and drops this block too, so the counts below start from an
  // empty cache.
  cache.Insert(Block(filler, 0));
  cache.ReduceCapacity();
  ASSERT_EQ(cache.GetCapacity(), 2 * kMiB);

  CNode* a = Add(u"\\a.bin", NT_FILE);
  CFileData* first = Block(a, 0);
  CFileData* second = Block(a, kMiB);
  cache.Insert(first);
  cache.Insert(second);
  EXPECT_EQ(cache.GetTotal(), 2 * kMiB);
  cache.Insert(second);  // already at the front: nothing changes
  EXPECT_EQ(cache.GetTotal(), 2 * kMiB);
  cache.Insert(first);   // touched: second is now the oldest
  CFileData* third = Block(a, 2 * kMiB);
  // Three blocks would make 3 MiB against a capacity of 2 MiB, so exactly one has to go.
  cache.Insert(third);
  EXPECT_EQ(cache.GetCount(), 2);
  EXPECT_TRUE(Holds(a, first));
  EXPECT_FALSE(Holds(a, second)) << "the least recently touched block was evicted";
  EXPECT_TRUE(Holds(a, third));
}

TEST_F(ReadCache, AFourthBlockUnderThreeMiBEvictsTheOldest) {
  CNode* file = Add(u"\\f.bin", NT_FILE);
  CFileData* blocks[4];
  {
    // The inner scope ends this cache while the node still lives, so the node's list can be
    // checked afterwards.
    CFileDataLRU cache(3 * kMiB);
    for (int i = 0; i < 3; ++i) cache.Insert(blocks[i] = Block(file, i * kMiB));
    cache.Insert(blocks[0]);  // touched: blocks[1] is now the oldest
    // Three blocks fill the capacity exactly and all stay; the fourth would make 4 MiB, so one is
    // evicted.
    cache.Insert(blocks[3] = Block(file, 3 * kMiB));
    EXPECT_EQ(cache.GetCount(), 3);
    EXPECT_EQ(cache.GetTotal(), 3 * kMiB);
    EXPECT_TRUE(Holds(file, blocks[0]));
    EXPECT_FALSE(Holds(file, blocks[1]));
    EXPECT_TRUE(Holds(file, blocks[2]));
    EXPECT_TRUE(Holds(file, blocks[3]));
  }
  EXPECT_EQ(file->m_pList, nullptr) << "the cache's end freed the blocks";
}

TEST_F(ReadCache, ReduceCapacityHalvesDownToOneMiBAndAlwaysGivesSomethingBack) {
  CFileDataLRU& cache = m_drive->m_LRUList;
  // With nothing to free the call reports false and leaves the capacity as it was.
  EXPECT_FALSE(cache.ReduceCapacity()) << "empty";
  EXPECT_EQ(cache.GetCapacity(), 512 * kMiB);

  CNode* file = Add(u"\\big.bin", NT_FILE);
  for (int i = 0; i < 400; ++i) cache.Insert(Block(file, i * kMiB));
  EXPECT_EQ(cache.GetTotal(), 400 * kMiB);
  // Halving to 256 MiB evicts 144 of the 400 blocks, just enough to fit.
  EXPECT_TRUE(cache.ReduceCapacity());
  EXPECT_EQ(cache.GetCapacity(), 256 * kMiB);
  EXPECT_EQ(cache.GetTotal(), 256 * kMiB);

  while (cache.GetCapacity() > kMiB) cache.ReduceCapacity();
  EXPECT_EQ(cache.GetCount(), 1);
  // The capacity is at its floor and the total fits, yet true is returned because a block was
  // freed.
  EXPECT_TRUE(cache.ReduceCapacity()) << "at 1 MiB one block still goes";
  EXPECT_EQ(cache.GetCapacity(), kMiB);
  EXPECT_EQ(cache.GetCount(), 0);
  EXPECT_EQ(file->m_pList, nullptr);
}

TEST_F(ReadCache, ABlockWhoseNodeLetGoIsFreedWithoutTouchingIt) {
  CNode* file = Add(u"\\x.bin", NT_FILE);
  CFileData* block = Block(file, 0);
  m_drive->m_LRUList.Insert(block);
  file->ReleaseChildren();
  // The map entry goes before the delete, so the map keeps no pointer to a freed node.
  m_drive->m_NodeMap.RemoveKey(u"\\x.bin");
  delete file;
  m_drive->m_LRUList.Clear();  // ASan: the freed node is not touched
  EXPECT_EQ(m_drive->m_LRUList.GetTotal(), 0);
}

TEST(UploadRecords, FindRecentStopsAtTheFirstTooOldRecord) {
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  {
    // The inner block destroys the records before the fake clock is uninstalled.
    CUploadRecordList records;
    records.Insert(u"\\A\\B\\x.docx");
    clock.Advance(3000);
    records.Insert(u"\\A\\B\\y.docx");
    clock.Advance(1000);
    records.Insert(u"\\A\\z.docx");

    // At lookup time x is 4000 ms old, y 1000 and z 0, and the walk goes from newest to oldest. A
    // record as old as the limit is already too old. Names match without regard to case, a folder
    // matches only its direct files, and an empty folder or name matches anything.
    struct Case {
      const char16_t* folder;
      const char16_t* name;
      DWORD age;
      const char16_t* found;  // null: none
    } cases[] = {
        {u"\\A\\B", u"X.DOCX", CUploadRecordList::kNoAgeLimit, u"\\A\\B\\x.docx"},
        {u"\\A\\B\\", u"x.docx", CUploadRecordList::kNoAgeLimit, u"\\A\\B\\x.docx"},
        {u"\\A", u"x.docx", CUploadRecordList::kNoAgeLimit, nullptr},
        {u"\\A\\B", u"x.docx", 3000, nullptr},  // 4000 ms old
        {u"\\A\\B", u"", 1000, nullptr},        // y is 1000 ms old: the walk stops there
        {u"\\A\\B", u"y.docx", 3000, u"\\A\\B\\y.docx"},
        {u"", u"", CUploadRecordList::kNoAgeLimit, u"\\A\\z.docx"},
        {u"", u"", 1, u"\\A\\z.docx"},
    };
    for (const Case& c : cases) {
      auto found = records.FindRecent(c.folder, c.name, c.age);
      if (!c.found) {
        EXPECT_FALSE(found) << CStringA(c.folder).GetString() << " " << CStringA(c.name).GetString();
      } else {
        ASSERT_TRUE(found) << CStringA(c.folder).GetString() << " " << CStringA(c.name).GetString();
        EXPECT_EQ(found->path, CString(c.found));
      }
    }
  }
  Platform::FakeClock::Uninstall();
}

}  // namespace
