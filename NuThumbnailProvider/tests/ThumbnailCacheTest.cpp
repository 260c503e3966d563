// The cache of prefetched thumbnails with a maker of its own: recency,
// one serving per entry, and the prefetch of a shown folder's neighbours.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "NuExplorer/ExplorerManager/ShellMessages/tests/MainPipeStandIn.h"
#include "NuThumbnailProvider/ThumbnailCache.h"
#include "NuThumbnailProvider/ThumbnailPackets.h"
#include "Platform/Gdi/Objects.h"
#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"
#include "Platform/Shell/FolderViews.h"
#include "Platform/Text/CodePage.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

class Made {
 public:
  // The lock lets several threads make bitmaps at once. The bitmap belongs to whoever takes it out
  // of the cache, as the DeleteObject after Take shows.
  HBITMAP operator()(const CString& path, UINT) {
    std::lock_guard guard(lock);
    paths.insert(std::u16string(path.View()));
    return CreateCompatibleBitmap(nullptr, 1, 1);
  }
  // Returns a copy made under the lock, so the caller can walk it while the maker still adds
  // paths.
  std::set<std::u16string> Paths() {
    std::lock_guard guard(lock);
    return paths;
  }
  std::mutex lock;
  std::set<std::u16string> paths;
};

CString Item(int i) { return CString(Platform::Utf8ToUtf16("W:\\Pics\\" + std::to_string(i) + ".png").c_str()); }

// Items 0 to 511 fill the cache. Touching item 0 makes item 1 the oldest, so item 512 pushes out
// item 1 and not item 0.
TEST(ThumbnailCacheTest, TheLeastRecentlyUsedGoesAndATouchKeepsAnEntry) {
  auto made = std::make_shared<Made>();
  ThumbnailCache cache([made](const CString& p, UINT cx) { return (*made)(p, cx); });
  for (int i = 0; i < 512; ++i) cache.Submit(Item(i), 96);
  EXPECT_EQ(cache.Size(), 512u);
  EXPECT_TRUE(cache.Touch(Item(0)));
  cache.Submit(Item(512), 96);  // the 513th
  EXPECT_EQ(cache.Size(), 512u);
  EXPECT_TRUE(cache.Touch(Item(0)));
  EXPECT_FALSE(cache.Touch(Item(1)));  // pushed out
  // Item 7 is still held, so submitting it again replaces or renews its entry and the size stays
  // 512.
  cache.Submit(Item(7), 96);           // again: one entry
  EXPECT_EQ(cache.Size(), 512u);
  EXPECT_FALSE(cache.Touch(u"W:\\Pics\\none.png"));
}

// Take removes the entry and hands over its bitmap, so a second Take of the same path finds
// nothing and the caller must delete the bitmap.
TEST(ThumbnailCacheTest, AnEntryIsServedOnce) {
  auto made = std::make_shared<Made>();
  ThumbnailCache cache([made](const CString& p, UINT cx) { return (*made)(p, cx); });
  cache.Submit(Item(1), 96);
  auto [found, bitmap] = cache.Take(Item(1));
  EXPECT_TRUE(found);
  EXPECT_NE(bitmap, nullptr);
  DeleteObject(bitmap);
  EXPECT_FALSE(cache.Take(Item(1)).first);
  EXPECT_EQ(cache.Size(), 0u);
}

// Case does not matter, and the extension must match whole: .jpgx is refused. A dot in a folder's
// name does not count, nor does a name without a dot.
TEST(ThumbnailCacheTest, TheExtensionsFetchedAhead) {
  struct Case {
    const char16_t* path;
    bool supported;
  } cases[] = {{u"W:\\a.JPG", true}, {u"W:\\a.jpeg", true}, {u"W:\\a.mov", true}, {u"W:\\a.heic", true},
               {u"W:\\a.txt", false}, {u"W:\\a.png\\b", false}, {u"W:\\png", false}, {u"W:\\a.jpgx", false}};
  for (const Case& c : cases) EXPECT_EQ(ThumbnailCache::IsSupportedExtension(c.path), c.supported) << Platform::Utf16ToUtf8(c.path);
}

// The main program's list of the items around an asked one.
shell_test::FrameBytes AroundReply(std::vector<std::u16string> paths) {
  CMemFile file(1024);
  CArchive ar(&file, CArchive::store, 4096);
  ThumbnailProviderHeader header(PacketType::AroundItemListReply, 0);
  header.Serialize(ar);
  ThumbnailProviderAroundItemList list;
  list.m_Paths = std::move(paths);
  list.Serialize(ar);
  // Closing the archive flushes its buffer into the file; a length read earlier could miss the
  // last bytes.
  ar.Close();
  const auto size = static_cast<size_t>(file.GetLength());
  // Detach gives up the file's buffer, so the length is taken before it and the buffer is freed
  // here.
  BYTE* bytes = file.Detach();
  shell_test::FrameBytes out(bytes, bytes + size);
  std::free(bytes);
  return out;
}

// A view of 5001 items makes the cache ask the main program for the neighbours, while the view of
// 100 items is handled without one.
std::vector<std::u16string> LargeView(const std::string& folder) {
  std::vector<std::u16string> items;
  for (int i = 0; i < 5001; ++i) items.push_back(Platform::Utf8ToUtf16(folder + "\\" + std::to_string(i) + ".png"));
  return items;
}

// Looks for the path as UTF-16 with the low byte first, so W becomes 57 00. The match is exact in
// case, which tells W:\next from W:\Next.
bool Names(const shell_test::FrameBytes& payload, const std::u16string& path) {
  shell_test::FrameBytes text;
  for (char16_t c : path) {
    text.push_back(static_cast<BYTE>(c & 0xFF));
    text.push_back(static_cast<BYTE>(c >> 8));
  }
  return std::search(payload.begin(), payload.end(), text.begin(), text.end()) != payload.end();
}

// The folder is declared before the variable that reads its path, since members are initialised in
// that order.
class PrefetchTest : public ::testing::Test {
 protected:
  testsupport::TempDir m_runtime{"kd-thumb-run"};
  testsupport::ScopedEnv m_env{"XDG_RUNTIME_DIR", m_runtime.Path().c_str()};
  std::shared_ptr<Made> m_made = std::make_shared<Made>();
};

TEST_F(PrefetchTest, AShownFolderHasItsPicturesFetchedAhead) {
  Platform::ShowFolderView(u"W:\\Trip", {u"W:\\Trip\\a.png", u"W:\\Trip\\notes.txt", u"W:\\Trip\\c.jpg"});
  {
    ThumbnailCache cache([made = m_made](const CString& p, UINT cx) { return (*made)(p, cx); });
    cache.QueuePrefetch(u"W:\\Trip\\a.png", 96);
    ASSERT_TRUE(cache.WaitForPrefetchQueue(20000));
    // Of the three items, a.png is the asked one and notes.txt has no supported extension, which
    // leaves c.jpg. The size is checked first because the Take below removes the entry.
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_TRUE(cache.Take(u"W:\\Trip\\c.jpg").first);
    EXPECT_FALSE(cache.Touch(u"W:\\Trip\\notes.txt"));
    // A folder no window shows is not fetched ahead.
    cache.QueuePrefetch(u"W:\\Other\\x.png", 96);
    ASSERT_TRUE(cache.WaitForPrefetchQueue(20000));
    EXPECT_FALSE(cache.Touch(u"W:\\Other\\x.png"));
  }
  Platform::CloseFolderView(u"W:\\Trip");
}

TEST_F(PrefetchTest, ThePicturesFetchedAheadAreThoseAfterTheAskedOne) {
  std::vector<std::u16string> items;
  for (int i = 0; i < 100; ++i) items.push_back(Platform::Utf8ToUtf16("W:\\Long\\" + std::to_string(i) + ".png"));
  Platform::ShowFolderView(u"W:\\Long", items);
  {
    ThumbnailCache cache([made = m_made](const CString& p, UINT cx) { return (*made)(p, cx); });
    cache.QueuePrefetch(u"W:\\Long\\50.png", 96);
    ASSERT_TRUE(cache.WaitForPrefetchQueue(20000));
    // The window is the 32 items after the asked one: 51 to 82 for item 50.
    EXPECT_EQ(cache.Size(), 32u);
    EXPECT_FALSE(cache.Touch(u"W:\\Long\\50.png"));
    EXPECT_TRUE(cache.Touch(u"W:\\Long\\51.png"));
    EXPECT_TRUE(cache.Touch(u"W:\\Long\\82.png"));
    EXPECT_FALSE(cache.Touch(u"W:\\Long\\83.png"));
  }
  Platform::CloseFolderView(u"W:\\Long");
}

TEST_F(PrefetchTest, ALargeFolderAsksTheMainProgramForTheItemsAround) {
  std::vector<std::u16string> items;
  for (int i = 0; i < 5001; ++i) items.push_back(Platform::Utf8ToUtf16("W:\\Big\\" + std::to_string(i) + ".png"));
  Platform::ShowFolderView(u"W:\\Big", items);
  shell_test::MainPipeStandIn main;
  // The answer is used as it comes, so 10.png is fetched although it precedes the asked item; only
  // 11.txt is dropped for its extension.
  main.SetReplier([](const shell_test::FrameBytes&) {
    return AroundReply({u"W:\\Big\\10.png", u"W:\\Big\\11.txt", u"W:\\Big\\12.png"});
  });
  {
    ThumbnailCache cache([made = m_made](const CString& p, UINT cx) { return (*made)(p, cx); });
    cache.QueuePrefetch(u"W:\\Big\\11.png", 96);
    ASSERT_TRUE(cache.WaitForPrefetchQueue(20000));
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_TRUE(cache.Touch(u"W:\\Big\\10.png"));
    EXPECT_TRUE(cache.Touch(u"W:\\Big\\12.png"));
  }
  ASSERT_EQ(main.Frames().size(), 1u);
  // Header type 4, status 0, the path and the count 32.
  const shell_test::FrameBytes sent = main.Frames()[0].payload;
  // Guards the reads of the first byte and the last four below.
  ASSERT_GE(sent.size(), 12u);
  EXPECT_EQ(sent[0], 4);
  EXPECT_EQ(std::vector<BYTE>(sent.end() - 4, sent.end()), (std::vector<BYTE>{32, 0, 0, 0}));
  Platform::CloseFolderView(u"W:\\Big");
}

// The prefetch thread is held inside the first folder's request to the main
// program; meanwhile two requests in another folder queue one entry, whose
// window follows the later of them.
TEST_F(PrefetchTest, RequestsWhileTheirFolderIsQueuedAddNoSecondEntry) {
  Platform::ShowFolderView(u"W:\\Held", LargeView("W:\\Held"));
  Platform::ShowFolderView(u"W:\\Next", LargeView("W:\\Next"));
  shell_test::MainPipeStandIn main;
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;
  main.SetReplier([&](const shell_test::FrameBytes& request) {
    if (Names(request, u"W:\\Held\\1.png")) {
      // The wait ends after 20 seconds at the latest, so a failed test does not hang the replier.
      std::unique_lock guard(lock);
      changed.wait_for(guard, std::chrono::seconds(20), [&] { return released; });
    }
    return AroundReply({});
  });
  {
    ThumbnailCache cache([made = m_made](const CString& p, UINT cx) { return (*made)(p, cx); });
    cache.QueuePrefetch(u"W:\\Held\\1.png", 96);
    // Without this wait the thread might not yet be busy, and the requests below could be handled
    // one by one.
    ASSERT_TRUE(main.WaitFor(1));  // the prefetch thread is in the held request
    cache.QueuePrefetch(u"W:\\Next\\1.png", 96);
    cache.QueuePrefetch(u"W:\\next\\2.png", 96);  // the same folder
    {
      std::lock_guard guard(lock);
      released = true;
    }
    changed.notify_all();
    ASSERT_TRUE(cache.WaitForPrefetchQueue(20000));
  }
  const std::vector<shell_test::Frame> frames = main.Frames();
  // One frame for the held folder and one for the other, although that was asked for twice; the
  // folder's names match without regard to case.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(Names(frames[1].payload, u"W:\\next\\2.png"));
  Platform::CloseFolderView(u"W:\\Held");
  Platform::CloseFolderView(u"W:\\Next");
}

// A download thread keeps its connection to the main program; when the main
// program went away and came back, the next request connects afresh.
TEST_F(PrefetchTest, AKeptConnectionBrokenByTheMainProgramIsMadeAfresh) {
  const KeptMainPipe kept;
  const std::vector<BYTE> request = ThumbnailRequest(PacketType::ItemInfoReq, nullptr);
  {
    shell_test::MainPipeStandIn main;
    EXPECT_TRUE(TransactWithMain(request, u"Thumbs_1"));
    EXPECT_TRUE(TransactWithMain(request, u"Thumbs_1"));
    EXPECT_EQ(main.Frames().size(), 2u);
  }
  shell_test::MainPipeStandIn again;
  EXPECT_TRUE(TransactWithMain(request, u"Thumbs_1"));  // the broken one fails, a new one answers
  ASSERT_EQ(again.Frames().size(), 1u);
  EXPECT_EQ(again.Frames()[0].session, u"Thumbs_1");
}

}  // namespace
