/*
 * Exercises the drive's in-memory file contents: texts generated for internet shortcuts and file
 * heads downloaded from a test server. A test puts bytes into m_server->contents, adds nodes to
 * the drive, and then judges the result by the buffers in m_VirtualFileDataMap and by the GET
 * calls the server recorded. An entry with a null buffer is a placeholder, so Lookup can succeed
 * without content. The threaded tests close the server's gate to hold downloads, wait until the
 * expected number is held, act, and open it again; queued fetches are awaited with WaitForQueued
 * before anything is counted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <set>
#include <thread>

#include "DriveFixture.h"
#include "NuExplorer/FileManager/FileData.h"

namespace {

using VirtualFiles = DriveTest;

// Copies by pointer and length, so the buffer needs no terminating null and zero bytes would
// survive the comparison.
std::string Text(const std::shared_ptr<VirtualFileBuffer>& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer->Data()), buffer->Length());
}

TEST_F(VirtualFiles, InternetShortcutTexts) {
  MakeDrive(kDriveKindOneDrive);
  // The address before the filler has 26 characters, so the whole URL is exactly 5000 long.
  const std::string longUrl = "https://example.localhost/" + std::string(5000 - 26, 'q');
  struct Case {
    const char* name;
    std::string url;
    bool content;
  } cases[] = {
      {"short", "https://example.localhost/a", true},
      {"5000 bytes", longUrl, true},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    CString path = CString(u"\\") + CString(c.name) + u".url";
    // The size of 99 is deliberately wrong: the content must replace it. For "short" that is 24
    // bytes of fixed text plus a 27-byte URL, 51 in all.
    CNode* node = Add(path, NT_FILE, 99);
    CResourceObject record;
    record.id = CString(c.name);
    record.downloadUrl = CString(c.url.c_str());
    node->SetServerFileInfo(&record);
    std::shared_ptr<VirtualFileBuffer> buffer;
    ASSERT_EQ(m_drive->m_VirtualFileDataMap.Lookup(node, buffer), c.content) << c.name;
    // An empty URL leaves no entry, so there is no buffer to read below.
    if (!c.content) continue;
    const std::string expected = "[InternetShortcut]\r\nURL=" + c.url;
    EXPECT_EQ(Text(buffer), expected) << c.name;
    EXPECT_EQ(node->m_ItemSize, expected.size()) << c.name;
  }
}

// Uses the fixture's own drive instead of making a OneDrive one. A count of 0 also rules out a
// null placeholder.
TEST_F(VirtualFiles, ShortcutsOfOtherKindsGetNoContent) {
  CNode* node = Add(u"\\link.url", NT_FILE);
  CResourceObject record;
  record.downloadUrl = u"https://example.localhost/";
  node->SetServerFileInfo(&record);
  EXPECT_EQ(m_drive->m_VirtualFileDataMap.GetCount(), 0u);
}

TEST_F(VirtualFiles, HeadsAreTheFirstBytesUpTo128KiBFetchedOnce) {
  m_server->contents[u"\\small.ini"] = std::string(1000, 's');
  m_server->contents[u"\\big.jpg"] = std::string(200000, 'b');
  struct Case {
    const char16_t* path;
    ULONGLONG size;
    INT64 end;
  } cases[] = {{u"\\small.ini", 1000, 999}, {u"\\big.jpg", 200000, 131071}};
  for (const Case& c : cases) {
    CNode* node = Add(c.path, NT_FILE, c.size);
    std::shared_ptr<VirtualFileBuffer> head = m_drive->GetFileHead(node);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->Length(), static_cast<std::size_t>(c.end + 1));
    // Compares the pointers, not the bytes: the second call must hand out the very same buffer.
    EXPECT_EQ(m_drive->GetFileHead(node), head) << "answered from memory";
    auto gets = m_server->CallsOf("GET");
    ASSERT_FALSE(gets.empty());
    EXPECT_EQ(gets.back().path, CString(c.path));
    EXPECT_EQ(gets.back().start, 0);
    EXPECT_EQ(gets.back().end, c.end);
  }
  // Four head requests for two files gave two downloads. This is counted before the missing file
  // below, which may add a call of its own.
  EXPECT_EQ(m_server->CallsOf("GET").size(), 2u);

  CNode* missing = Add(u"\\gone.lnk", NT_FILE, 10);
  EXPECT_EQ(m_drive->GetFileHead(missing), nullptr);

  CNode* folder = Add(u"\\dir", NT_FOLDER);
  // A null entry is planted for the folder so that a release which wrongly removed it would show
  // in the lookup.
  m_drive->m_VirtualFileDataMap.SetAt(folder, nullptr);
  m_drive->ReleaseVirtualFileData(folder);
  std::shared_ptr<VirtualFileBuffer> ignored;
  EXPECT_TRUE(m_drive->m_VirtualFileDataMap.Lookup(folder, ignored)) << "folders are ignored";
  EXPECT_FALSE(m_drive->IsUsingJointCertificate());
}

TEST_F(VirtualFiles, AHeldHeadOutlivesItsRelease) {
  m_server->contents[u"\\a.ini"] = "[.ShellClassInfo]";
  CNode* node = Add(u"\\a.ini", NT_FILE, 17);
  std::shared_ptr<VirtualFileBuffer> head = m_drive->GetFileHead(node);
  ASSERT_NE(head, nullptr);
  m_drive->ReleaseVirtualFileData(node);
  EXPECT_EQ(Text(head), "[.ShellClassInfo]");
}

// A set, because the order in which queued fetches reach the server does not matter. Duplicates
// collapse here, so a caller that cares must also compare the number of calls.
std::set<CString> FetchedPaths(TestServerManager* server) {
  std::set<CString> paths;
  for (const auto& call : server->CallsOf("GET")) paths.insert(call.path);
  return paths;
}

TEST_F(VirtualFiles, TheNext32SiblingsArePrefetchedWhenJpeg) {
  for (int i = 0; i < 40; ++i) {
    CString path;
    // One upper-case extension shows that the JPEG check ignores case.
    path.Format(u"\\Photos\\p%02d.%s", i, i == 5 ? u"JPG" : u"jpg");
    m_server->contents[path] = "jpeg";
    Add(path, NT_FILE, 4);
  }
  Add(u"\\Photos", NT_FOLDER);
  // Added after the forty files but sorted among them: by order of insertion the 32 siblings would
  // have been p01 to p32.
  Add(u"\\Photos\\p03a", NT_FOLDER);              // a sibling folder: counts
  Add(u"\\Photos\\p03a\\inner.jpg", NT_FILE, 4);  // inside it: skipped, not counted
  Add(u"\\Photos\\p10.jpeg", NT_FILE, 4);         // counts, not fetched
  Add(u"\\Photos\\p00.jpeg", NT_FILE, 4);         // the one before: not fetched
  Add(u"\\Other.jpg", NT_FILE, 4);                // outside the folder

  m_drive->PrefetchSiblingJpegHeads(u"\\Photos\\p00.jpg");
  m_drive->m_VirtualFileDataMap.WaitForQueued();
  std::set<CString> expected;
  // Forward: p01..p03, the folder p03a, p04..p09, p10.jpeg, p10..p30: 32 siblings.
  for (int i = 1; i <= 30; ++i) {
    CString path;
    path.Format(u"\\Photos\\p%02d.%s", i, i == 5 ? u"JPG" : u"jpg");
    expected.insert(path);
  }
  EXPECT_EQ(FetchedPaths(m_server), expected);

  m_drive->PrefetchSiblingJpegHeads(u"\\Photos\\p00.jpg");
  m_drive->m_VirtualFileDataMap.WaitForQueued();
  // Still 30 calls after two runs. This also shows that the first run fetched no path twice, which
  // the set above could not tell.
  EXPECT_EQ(m_server->CallsOf("GET").size(), expected.size()) << "heads in memory are not fetched again";
}

TEST_F(VirtualFiles, AFetchWhoseNodeWasPurgedDropsItsPlaceholder) {
  m_server->contents[u"\\a.jpg"] = "a";
  m_server->contents[u"\\b.jpg"] = "b";
  Add(u"\\a.jpg", NT_FILE, 1);
  CNode* b = Add(u"\\b.jpg", NT_FILE, 1);
  {
    // The queued fetch waits for the index while the node leaves and is purged.
    OrbCommon::CLockGuard guard(m_drive->m_NodeMap.Lock());
    m_drive->PrefetchSiblingJpegHeads(u"\\a.jpg");
    std::shared_ptr<VirtualFileBuffer> none;
    // The entry is there as soon as the prefetch call returns, before its fetch has run.
    EXPECT_TRUE(m_drive->m_VirtualFileDataMap.Lookup(b, none));
    EXPECT_EQ(none, nullptr) << "a placeholder";
    // The node leaves the index before it is purged, so the fetch can no longer find it once the
    // lock is free. From the purge on, b must not be used.
    m_drive->m_NodeMap.RemoveKey(u"\\b.jpg");
    OrbCommon::CLockGuard parked(m_drive->m_DeletedNodeList.Lock());
    m_drive->m_DeletedNodeList.Add(b);
    m_drive->m_DeletedNodeList.Purge();
  }
  // Must stay outside the block above: with the index lock held, the fetch would wait for the lock
  // and this call for the fetch.
  m_drive->m_VirtualFileDataMap.WaitForQueued();
  EXPECT_TRUE(m_server->CallsOf("GET").empty());
  EXPECT_EQ(m_drive->m_VirtualFileDataMap.GetCount(), 0u);
}

TEST_F(VirtualFiles, ADriveDestroyedWithFetchesQueuedWaitsForThem) {
  m_server->contents[u"\\a.jpg"] = "a";
  m_server->contents[u"\\b.jpg"] = "b";
  m_server->contents[u"\\c.jpg"] = "c";
  Add(u"\\a.jpg", NT_FILE, 1);
  Add(u"\\b.jpg", NT_FILE, 1);
  Add(u"\\c.jpg", NT_FILE, 1);
  m_server->CloseGate();
  m_drive->PrefetchSiblingJpegHeads(u"\\a.jpg");
  // Both siblings, b.jpg and c.jpg, are now held inside the server, so the destruction really
  // meets running fetches.
  m_server->WaitForWaiting(2);
  TestServerManager* server = m_server;
  // Needs a thread of its own: the reset waits for the fetches, and they end only when this thread
  // opens the gate.
  std::thread destroy([&] { m_drive.reset(); });
  server->OpenGate();  // the fetches end; only then may the drive and its manager go
  destroy.join();
  EXPECT_EQ(m_drive, nullptr);
}

TEST_F(VirtualFiles, AnEvictionDuringAStalledHeadDownloadFinishesAtOnce) {
  m_server->contents[u"\\slow.ini"] = "slow";
  CNode* node = Add(u"\\slow.ini", NT_FILE, 4);
  // The block belongs to the lists from here on; the eviction below destroys it, so the test does
  // not delete it.
  auto* block = new CFileData;
  block->m_Size = 4;
  block->m_pNode = node;
  node->m_pList = new CObList(10);
  node->m_pList->AddTail(block);
  m_drive->m_LRUList.Insert(block);

  m_server->CloseGate();
  std::shared_ptr<VirtualFileBuffer> head;
  std::thread reader([&] { head = m_drive->GetFileHead(node); });
  // The download must be under way before the eviction starts, or the two would never meet.
  m_server->WaitForWaiting(1);
  // Takes the node's m_ListLock in the block's destructor: must not wait for the download.
  EXPECT_TRUE(m_drive->m_LRUList.ReduceCapacity());
  EXPECT_EQ(node->m_pList, nullptr);
  m_server->OpenGate();
  // The reader writes head, so it may be read only after the join.
  reader.join();
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(Text(head), "slow");
}

TEST_F(VirtualFiles, ConcurrentHeadReadsOfOneNodeDownloadOnce) {
  m_server->contents[u"\\x.lnk"] = "link";
  CNode* node = Add(u"\\x.lnk", NT_FILE, 4);
  m_server->CloseGate();
  std::shared_ptr<VirtualFileBuffer> first, second;
  std::thread a([&] { first = m_drive->GetFileHead(node); });
  m_server->WaitForWaiting(1);
  // Nothing waits for the second reader to arrive. It may come during the download or after it,
  // and both cases must give the same buffer and a single GET.
  std::thread b([&] { second = m_drive->GetFileHead(node); });
  m_server->OpenGate();
  a.join();
  b.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(m_server->CallsOf("GET").size(), 1u);
}

}  // namespace
