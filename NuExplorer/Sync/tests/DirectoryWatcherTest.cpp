// The directory watcher against real folders: what a burst of file
// operations becomes once merged, the engine's own changes left out, files
// still being written retried, lost records restarting the pair, and the
// folder itself going away.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <functional>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NuExplorer/Sync/DirectoryWatcher.h"
#include "NuExplorer/Sync/DirectoryWatcherOwner.h"
#include "NuExplorer/Sync/SelfChangeRegistry.h"
#include "NuExplorer/Sync/SyncMessages.h"
#include "NuExplorer/Sync/tests/SyncFsFixture.h"
#include "NuExplorer/Sync/tests/SyncTestSupport.h"
#include "Platform/Win32/DirectoryChanges.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "testsupport/Child.h"

namespace {

using namespace std::chrono_literals;
using OrbFileSystem::WinPath;

// Handed to the watcher as its quiet time; kept short because the tests wait for many batches.
constexpr DWORD kQuietMs = 150;
// An upper limit, not a delay: the waits end as soon as their condition holds, so only a failing
// test takes this long.
constexpr auto kWait = 20s;

// A message-only window on a thread of its own that counts the tray
// refreshes posted to it.
class TrayWindow {
 public:
  // Returns only once the window exists, so Handle is usable from the start.
  TrayWindow() {
    m_thread = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_window != nullptr; });
  }
  // The window must be destroyed by the thread that made it, so the destructor only posts
  // WM_CLOSE. Proc then ends the message loop, and the join returns.
  ~TrayWindow() {
    PostMessageW(m_window, WM_CLOSE, 0, 0);
    m_thread.join();
  }
  // Read without the lock: m_window is written once, before the constructor returns, and stays the
  // same afterwards.
  HWND Handle() const { return m_window; }
  int Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refreshes;
  }
  // The count is the total since construction, not an increase; callers read Count first and add
  // what they expect. False means that the time ran out.
  bool WaitForCount(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kWait, [&] { return m_refreshes >= count; });
  }

 private:
  static LRESULT Proc(HWND window, UINT message, WPARAM w, LPARAM l) {
    // Null for the messages sent during CreateWindowExW, because the pointer is stored only after
    // that call; those fall through to the default handling.
    auto* self = reinterpret_cast<TrayWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == UM_SYNC_TRAY_REFRESH && self) {
      std::lock_guard<std::mutex> lock(self->m_mutex);
      ++self->m_refreshes;
      self->m_changed.notify_all();
      return 0;
    }
    if (message == WM_CLOSE) {
      DestroyWindow(window);
      // Makes GetMessageW return 0, which ends the loop in Run.
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(window, message, w, l);
  }
  void Run() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Proc;
    wc.lpszClassName = u"KdWatcherTrayTest";
    RegisterClassExW(&wc);
    HWND window = CreateWindowExW(0, u"KdWatcherTrayTest", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                  nullptr);
    // Stored before the handle is published below, so a refresh posted through Handle always finds
    // its object and is counted.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_window = window;
      m_changed.notify_all();
    }
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }

  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  HWND m_window = nullptr;
  int m_refreshes = 0;
};

// Records what the watcher hands over.
class RecordingWatcherOwner : public DirectoryWatcherOwner {
 public:
  SelfChangeRegistry& GetSelfChangeRegistry() override { return registry; }
  // Keeps each action as text, "Kind path" or "Kind old -> path", so that tests compare whole
  // lists, order included. The lock is needed because the test reads the list from its own thread.
  void AddLocalAction(RefinedAction action) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_actions.push_back(U8(FileActionToString(action.action)) +
                        (action.oldPath.empty() ? "" : " " + U8(action.oldPath.native()) + " ->") + " " +
                        U8(action.path.native()));
  }
  void Restart(const std::u16string& path) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_restarts.push_back(path);
      m_changed.notify_all();
    }
    // Called after the lock is released. A hook that blocks here would otherwise also block
    // Actions, Restarts and WaitForRestart in the test thread.
    if (onRestart) onRestart();
  }
  HWND GetMainWindow() override { return window; }

  std::vector<std::string> Actions() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_actions;
  }
  std::vector<std::u16string> Restarts() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_restarts;
  }
  bool WaitForRestart() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kWait, [&] { return !m_restarts.empty(); });
  }

  // The registry's clock, read through the lambda below. No test here advances it, so nothing in
  // the registry changes merely because time passes.
  OrbCommon::FileTime now{};
  SelfChangeRegistry registry{[this] { return now; }};
  HWND window = nullptr;
  // Runs inside Restart once the call is recorded (a test holds it there).
  std::function<void()> onRestart;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_actions;
  std::vector<std::u16string> m_restarts;
};

// The helpers are public, and the inherited ones are made so, because the functions in kBursts are
// outside the class and reach the fixture through a const reference.
class DirectoryWatcherTest : public SyncFsTest {
 public:
  using SyncFsTest::MakeFolder;
  using SyncFsTest::Native;
  using SyncFsTest::Write;

  std::u16string RootPath() const { return Win("root").native(); }
  std::string P(const std::string& relative) const { return "root/" + relative; }
  // The Windows form of a path below the root, as actions name it.
  std::string W(const std::string& relative) const {
    std::string path = U8(Win("root").native()) + "\\" + relative;
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  }
  // Opens, writes and closes in one call, and creates the file if it is missing, so it can serve
  // as a trigger with a new name.
  void Append(const std::string& relative, const std::string& content) const {
    std::ofstream out(Native(P(relative)), std::ios::binary | std::ios::app);
    out << content;
  }
  // Unlike Append and Unlink, it does not add "root/" itself; callers use P for paths below the
  // root. That lets a test rename the root folder too.
  void Mv(const std::string& from, const std::string& to) const {
    ASSERT_EQ(::rename(Native(from).c_str(), Native(to).c_str()), 0) << from;
  }
  void Unlink(const std::string& relative) const { ASSERT_EQ(::unlink(Native(P(relative)).c_str()), 0) << relative; }

 protected:
  void SetUp() override {
    SyncFsTest::SetUp();
    MakeFolder("root");
    m_owner.window = m_tray.Handle();
  }
  // The hold is a setting outside the fixture, so it is lifted here in case a test stopped between
  // StartHeld and Deliver; the next test would otherwise receive no changes.
  void TearDown() override { Platform::HoldDirectoryChangeReads(false); }

  // Starts watching with the reads held, so that the changes made next
  // arrive as one burst; Deliver lets them in and waits for the batch.
  void StartHeld() {
    // Set before Add, so that the very first read is held as well.
    Platform::HoldDirectoryChangeReads(true);
    ASSERT_TRUE(m_watcher->Add(RootPath()));
  }
  void Deliver() {
    // Taken before the reads are released; a batch finishing in between would otherwise be part of
    // the starting count, and the wait would be for one that never comes. A delivered batch posts
    // two refreshes, hence before + 2.
    const int before = m_tray.Count();
    Platform::HoldDirectoryChangeReads(false);
    ASSERT_TRUE(m_tray.WaitForCount(before + 2)) << "no batch was delivered";
  }
  // Files below the root that make more events than the inotify queue holds
  // (two a file: creation, close after writing).
  void MakeMoreChangesThanTheQueueHolds() const {
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    // Stays in force if the limit cannot be read. With 16384 the loop makes 8192 + 64 = 8256
    // files, or 16512 events at two a file, which is 128 more than fit.
    long limit = 16384;
    limitFile >> limit;
    for (long i = 0; i < limit / 2 + 64; ++i) Write(P("f" + std::to_string(i)), "");
  }
  // One more batch, brought by a change to a file of its own (nothing else
  // may be on its way).
  void NextBatch(const std::string& trigger) {
    // Read before the change is made, for the same reason as in Deliver.
    const int before = m_tray.Count();
    Append(trigger, "x");
    ASSERT_TRUE(m_tray.WaitForCount(before + 2)) << "no batch was delivered";
  }

  // The order of these three matters: members are destroyed in reverse, so the watcher goes first,
  // while the owner it calls and the window it posts to still exist.
  TrayWindow m_tray;
  RecordingWatcherOwner m_owner;
  std::unique_ptr<DirectoryWatcher> m_watcher = std::make_unique<DirectoryWatcher>(&m_owner, kQuietMs);
};

struct BurstCase {
  const char* name;
  std::vector<std::string> before;                        // files there before watching ("d/" a folder)
  // A plain function pointer, so the lambdas in the table cannot capture anything and get the
  // fixture as their argument.
  void (*burst)(const DirectoryWatcherTest&);             // made in one burst
  std::vector<std::string> actions;                       // relative paths in place of absolute ones
};

class WatcherBurst : public DirectoryWatcherTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(WatcherBurst, BecomesItsRefinedActions) {
  const BurstCase& c = GetParam();
  // These entries are made before watching starts and so are not part of the burst. A folder has
  // to be listed before the files in it.
  for (const std::string& entry : c.before) {
    if (entry.back() == '/') MakeFolder(P(entry.substr(0, entry.size() - 1)));
    else Write(P(entry), "old");
  }
  StartHeld();
  c.burst(*this);
  Deliver();
  // "Kind path" or "Kind old -> path", the paths below the root.
  std::vector<std::string> expected;
  for (const std::string& action : c.actions) {
    // Splits at blanks, keeps the kind and the arrow and makes the other words absolute, so "Moved
    // d1/a.txt -> d2/a.txt" becomes the kind with two full paths. Names in the table must
    // therefore not contain blanks.
    std::istringstream words(action);
    std::string word, out;
    words >> out;
    while (words >> word) out += " " + (word == "->" ? word : W(word));
    expected.push_back(out);
  }
  // Compares the order too, which is what the case with later.txt depends on.
  EXPECT_EQ(m_owner.Actions(), expected);
}

const BurstCase kBursts[] = {
    {"NewFolderIsRecursiveAdded", {}, [](const DirectoryWatcherTest& t) { t.MakeFolder(t.P("d")); }, {"RecursiveAdded d"}},
    {"CreateThenWriteIsOneModifiedAtTheCreationsPlace",
     {"later.txt"},
     [](const DirectoryWatcherTest& t) {
       // Three changes in the order a, later, a. The two of a.txt merge into one that keeps the
       // first place, so a.txt is reported before later.txt.
       t.Write(t.P("a.txt"), "1");
       t.Append("later.txt", "2");
       t.Append("a.txt", "3");
     },
     {"Modified a.txt", "Modified later.txt"}},
    {"CreateThenDeleteIsNothing",
     {},
     [](const DirectoryWatcherTest& t) {
       // The two changes cancel out, yet Deliver still sees the batch end: the refreshes come even
       // when no action is left.
       t.Write(t.P("a.txt"), "1");
       t.Unlink("a.txt");
     },
     {}},
    {"SaveByReplaceIsOneModified",
     {"a.txt"},
     [](const DirectoryWatcherTest& t) {
       // A removal followed by a creation of the same name counts as new content in the same file;
       // reported separately, it would look like a deletion.
       t.Unlink("a.txt");
       t.Write(t.P("a.txt"), "new");
     },
     {"Modified a.txt"}},
    {"MoveBetweenSubfoldersIsOneMoved",
     {"d1/", "d2/", "d1/a.txt"},
     [](const DirectoryWatcherTest& t) { t.Mv(t.P("d1/a.txt"), t.P("d2/a.txt")); },
     {"Moved d1/a.txt -> d2/a.txt"}},
    {"MoveOfAWrittenFileIsRemovedAndAdded",
     {"d1/", "d2/", "d1/a.txt"},
     [](const DirectoryWatcherTest& t) {
       // The same move as in the case before, but the write ahead of it rules out a plain Moved,
       // which would say nothing of the new content. It is split into a removal and an addition.
       t.Append("d1/a.txt", "more");
       t.Mv(t.P("d1/a.txt"), t.P("d2/a.txt"));
     },
     {"Removed d1/a.txt", "RecursiveAdded d2/a.txt"}},
    {"RenameIsOneRenamed", {"a.txt"}, [](const DirectoryWatcherTest& t) { t.Mv(t.P("a.txt"), t.P("b.txt")); },
     {"Renamed a.txt -> b.txt"}},
    {"RenameOfACreatedFileIsOnlyTheAddition",
     {},
     [](const DirectoryWatcherTest& t) {
       // The old name came and went within the burst and was never reported, so there is nothing
       // to rename and only the new name is added.
       t.Write(t.P("a.txt"), "1");
       t.Mv(t.P("a.txt"), t.P("b.txt"));
     },
     {"RecursiveAdded b.txt"}},
    {"DeleteIsRemoved", {"a.txt"}, [](const DirectoryWatcherTest& t) { t.Unlink("a.txt"); },
     {"Removed a.txt"}},
};

// Names each test after its case; these names have to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, WatcherBurst, ::testing::ValuesIn(kBursts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectoryWatcherTest, FirstEmptyCompletionDeliversNothingAndWatchingGoesOn) {
  ASSERT_TRUE(m_watcher->Add(RootPath()));
  // The changes come after the first (empty) completion had re-armed the read.
  NextBatch("a.txt");
  EXPECT_EQ(m_owner.Actions(), std::vector<std::string>{"Modified " + W("a.txt")});
  // One batch with its two refreshes; the empty completion before it posted none.
  EXPECT_EQ(m_tray.Count(), 2);
}

TEST_F(DirectoryWatcherTest, RemoveNeedsTheSpellingOfAdd) {
  ASSERT_TRUE(m_watcher->Add(RootPath()));
  std::u16string other = RootPath();
  // Changes only the letters a to z, which gives another spelling of the same Windows path. Remove
  // has to refuse it, because it looks for the exact text given to Add.
  for (char16_t& c : other)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  EXPECT_FALSE(m_watcher->Remove(other));
  EXPECT_TRUE(m_watcher->Remove(RootPath()));
  // The entry went with the first removal, so a second one finds nothing.
  EXPECT_FALSE(m_watcher->Remove(RootPath()));
  EXPECT_FALSE(m_watcher->Add(Win("none").native()));
}

TEST_F(DirectoryWatcherTest, RemoveEndsThePendingReadWithCleanup) {
  LogCapture log;
  ASSERT_TRUE(m_watcher->Add(RootPath()));
  NextBatch("a.txt");  // the read is armed again after this batch's completion
  ASSERT_TRUE(m_watcher->Remove(RootPath()));
  // The closing message comes from the watcher's side some time after Remove has returned, so the
  // test waits for it.
  EXPECT_TRUE(log.WaitFor([](const LogRecord& r) {
    return r.level == 2 && r.tag == u"Debug" && r.message.rfind(u"DirectoryWatcher closed by user(", 0) == 0;
  }));
  Append("b.txt", "after");
  // Destroyed before the list is read, so nothing can be added any more; b.txt, written after the
  // removal, must not be in it.
  m_watcher.reset();
  EXPECT_EQ(m_owner.Actions(), std::vector<std::string>{"Modified " + W("a.txt")});
}

TEST_F(DirectoryWatcherTest, InProgressSelfChangeHidesEveryRecord) {
  Write(P("own.txt"), "old");
  m_owner.registry.Add(Win(P("own.txt")), 0);
  StartHeld();
  Append("own.txt", "1");
  // A change of mode adds a record of another kind for the same file, which has to be hidden as
  // well.
  ASSERT_EQ(::chmod(Native(P("own.txt")).c_str(), 0600), 0);
  Append("user.txt", "2");
  Deliver();
  NextBatch("user2.txt");
  // Still hidden two batches later: this entry is not used up by the records it hides. The user
  // files bring the batches, as own.txt gives no action to wait for.
  Append("own.txt", "3");
  NextBatch("user3.txt");
  EXPECT_EQ(m_owner.Actions(), (std::vector<std::string>{"Modified " + W("user.txt"), "Modified " + W("user2.txt"),
                                                         "Modified " + W("user3.txt")}));
}

TEST_F(DirectoryWatcherTest, FinishedSelfChangeHidesOneRecordInItsWindow) {
  Write(P("own.txt"), "old");
  // Compared with the test above, the non-zero second argument makes an entry that hides a single
  // record.
  m_owner.registry.Add(Win(P("own.txt")), 1000);
  StartHeld();
  Append("own.txt", "1");
  Append("user.txt", "2");
  Deliver();
  EXPECT_EQ(m_owner.Actions(), std::vector<std::string>{"Modified " + W("user.txt")});
  Platform::HoldDirectoryChangeReads(true);
  // The clock has not moved since the first write, so this one is reported because the entry was
  // spent, not because its time ran out.
  Append("own.txt", "3");
  Append("user2.txt", "4");
  Deliver();
  EXPECT_EQ(m_owner.Actions(), (std::vector<std::string>{"Modified " + W("user.txt"), "Modified " + W("own.txt"),
                                                         "Modified " + W("user2.txt")}));
}

// A child keeps the file open for writing until it reads a line.
TEST_F(DirectoryWatcherTest, FileOpenForWritingIsRetriedEachBatchAndDeliveredOnceAfterItCloses) {
  LogCapture log;
  ASSERT_TRUE(m_watcher->Add(RootPath()));
  testsupport::Child writer;
  // Read before the child starts, since its first write may bring the batch at once.
  const int before = m_tray.Count();
  // The shell opens the path, passed as $0, for appending on descriptor 3 and keeps it open while
  // it waits in read. The text "ready" comes after the write, so the data is already in the file
  // when Start returns.
  ASSERT_TRUE(writer.Start({.argv = {"/bin/sh", "-c", "exec 3>>\"$0\"; printf data >&3; echo ready; read line",
                                     Native(P("busy.txt"))},
                            .readyText = "ready\n"}))
      << writer.Describe();
  ASSERT_TRUE(m_tray.WaitForCount(before + 2));
  // Counts the logged failures for busy.txt so far. As each attempt logs one, the count shows how
  // often delivery was tried.
  auto refusals = [&] {
    int n = 0;
    for (const LogRecord& r : log.Records())
      if (r.level == 4 && r.message.find(u"busy.txt) error: ") != std::u16string::npos) ++n;
    return n;
  };
  EXPECT_EQ(refusals(), 1);
  EXPECT_TRUE(m_owner.Actions().empty());

  NextBatch("other.txt");
  // The batch brought by other.txt tried busy.txt again. It is still open and stays waiting, while
  // other.txt is delivered without it.
  EXPECT_EQ(refusals(), 2);
  EXPECT_EQ(m_owner.Actions(), std::vector<std::string>{"Modified " + W("other.txt")});

  const int beforeClose = m_tray.Count();
  // The line ends read, and the shell exits and closes the file, which brings the next batch by
  // itself.
  writer.Send("\n");
  ASSERT_EQ(writer.Wait(), 0);
  ASSERT_TRUE(m_tray.WaitForCount(beforeClose + 2));
  // No new refusal: the attempt in this batch succeeded, and busy.txt is delivered once although
  // it was tried three times.
  EXPECT_EQ(refusals(), 2);
  EXPECT_EQ(m_owner.Actions(),
            (std::vector<std::string>{"Modified " + W("other.txt"), "Modified " + W("busy.txt")}));
}

TEST_F(DirectoryWatcherTest, OverflowRestartsThePairOnce) {
  LogCapture log;
  StartHeld();
  // Made while the reads are held, so nothing empties the queue and its limit is certain to be
  // passed.
  MakeMoreChangesThanTheQueueHolds();
  Platform::HoldDirectoryChangeReads(false);
  ASSERT_TRUE(m_owner.WaitForRestart());
  EXPECT_TRUE(log.WaitFor([](const LogRecord& r) {
    return r.level == 3 && r.tag == u"Debug" && r.message.find(u"(1022, ") != std::u16string::npos;
  }));
  // The buffer is not re-armed: later changes wait for the restart.
  Write(P("later.txt"), "x");
  // Ends the watcher first, so that a second restart or a late action would already be in the
  // lists checked below.
  m_watcher.reset();
  EXPECT_EQ(m_owner.Restarts(), std::vector<std::u16string>{RootPath()});
  EXPECT_TRUE(m_owner.Actions().empty());
}

// The restart of one folder's pair waits for that pair's work; meanwhile the
// other folders are read and their changes delivered.
TEST_F(DirectoryWatcherTest, OtherFoldersAreReadWhileARestartWaits) {
  MakeFolder("other");
  std::promise<void> release;
  // Shared because std::function needs a callable that can be copied, which a plain future does
  // not allow.
  std::shared_future<void> released = release.get_future().share();
  m_owner.onRestart = [released] { released.wait(); };
  StartHeld();
  // Added while the reads are held, so both folders are being watched before the first one
  // overflows.
  ASSERT_TRUE(m_watcher->Add(Win("other").native()));
  MakeMoreChangesThanTheQueueHolds();
  Platform::HoldDirectoryChangeReads(false);
  ASSERT_TRUE(m_owner.WaitForRestart());
  // Restart is still blocked in the hook at this point, so the refreshes counted from here can
  // only come from the other folder.
  const int before = m_tray.Count();
  Write("other/x.txt", "x");
  EXPECT_TRUE(m_tray.WaitForCount(before + 2));
  EXPECT_EQ(m_owner.Actions(), std::vector<std::string>{"Modified " + U8(Win("other/x.txt").native())});
  // Lets Restart return before the fixture is destroyed. If an assertion leaves the test earlier,
  // destroying the promise ends the wait too.
  release.set_value();
}

TEST_F(DirectoryWatcherTest, RootMovedAwayEndsWatchingWithoutRemovals) {
  LogCapture log;
  MakeFolder(P("d"));
  Write(P("d/a.txt"), "1");
  Write(P("b.txt"), "2");
  StartHeld();
  Mv("root", "gone");
  // An inotify watch follows the folder and not its name, so this write can still raise an event.
  // It must not be reported under the old root.
  Write("gone/d/a.txt", "later");
  Platform::HoldDirectoryChangeReads(false);
  EXPECT_TRUE(log.WaitFor([](const LogRecord& r) {
    return r.level == 3 && r.tag == u"Debug" && r.message.rfind(u"Internal error: ", 0) == 0 &&
           r.message.find(u"(2, ") != std::u16string::npos;
  }));
  // No action and no restart after the end: a root that was moved away must not look like a
  // removal of everything in it, which would be passed on as deletions.
  m_watcher.reset();
  EXPECT_TRUE(m_owner.Actions().empty());
  EXPECT_TRUE(m_owner.Restarts().empty());
}

TEST_F(DirectoryWatcherTest, WatchLimitIsOneErrorAndNoRestart) {
  LogCapture log;
  MakeFolder(P("a"));
  MakeFolder(P("b"));
  // The root, a and b need three watches, one a folder, so the limit is reached before the last.
  Platform::SetDirectoryWatchLimit(2);
  // Add still succeeds; the failure shows only later, in the log.
  ASSERT_TRUE(m_watcher->Add(RootPath()));
  Platform::SetDirectoryWatchLimit(0);
  EXPECT_TRUE(log.WaitFor([](const LogRecord& r) {
    return r.level == 3 && r.message.rfind(u"Internal error: ", 0) == 0;
  }));
  m_watcher.reset();
  // Counted once the watcher is gone, so a repeated message could not be missed.
  int limitErrors = 0;
  for (const LogRecord& r : log.Records())
    if (r.level == 4 && r.message.find(u"fs.inotify.max_user_watches") != std::u16string::npos) ++limitErrors;
  EXPECT_EQ(limitErrors, 1);
  EXPECT_TRUE(m_owner.Restarts().empty());
}

// Torn down with reads pending, replaced and removed buffers still waiting
// for their last completion (AddressSanitizer checks what is freed when).
TEST_F(DirectoryWatcherTest, TeardownWithPendingReadsAndRetiredBuffers) {
  MakeFolder("second");
  ASSERT_TRUE(m_watcher->Add(RootPath()));
  // Adding the same path again succeeds and puts a new buffer in place of the first, whose read is
  // still pending.
  ASSERT_TRUE(m_watcher->Add(RootPath()));  // replaces the first buffer
  ASSERT_TRUE(m_watcher->Add(Win("second").native()));
  Write(P("a.txt"), "x");
  EXPECT_TRUE(m_watcher->Remove(Win("second").native()));
  // No check follows: the test is that destruction ends while reads, a replaced buffer and a
  // removed one are outstanding.
  m_watcher.reset();
}

}  // namespace
