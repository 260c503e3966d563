// The drive folder selection over the test server's drive tree: the start
// path's chain listed level by level, the modes' choices and refusals, new
// folders on an unmounted drive, and no rename or delete there; on a mounted
// drive, renames, deletions after the confirmation and new folders; the
// sync-folder choice on a virtual X display, kept as "folder-select-mode2.png".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "controls/OrbTheme.h"
#include "controls/tests/Scripted.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/Dialogs/FolderSelect/FolderSelectDlg.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestAccount.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/tests/TestDriveHost.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "Platform/Controls/TreeView.h"
#include "Platform/Cbfs/Storage.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Window/Backend.h"
#include "Platform/Window/MessageBox.h"
#include "Platform/X11/tests/Desktop.h"
#include "Platform/X11/tests/ScreenRead.h"
#include "testsupport/Privileged.h"
#include "testsupport/TempDir.h"

namespace {

using tstest::json;

// A company-drive account whose unmounted drive's manager talks to the test server.
class DriveAccount : public MainWindowTestAccount {
 public:
  // The account manager comes first because the drive's manager is built from it. It is kept in
  // `m_accountManager`, while the drive's manager is handed to the CDrive.
  explicit DriveAccount(CKelmoDriveClient* client) : MainWindowTestAccount(u"folders-1", u"folder-user") {
    m_accountManager = std::make_unique<TestManager>(nullptr, client, "000000000601");
    m_pDrive = new CDrive(new TestManager(*m_accountManager, "000000000602", ServiceTypeMount));
  }
  // Mounts the drive on W: the way sign-in does; false when it did not mount.
  bool Mount() {
    // Kind, label and root node are in place before the file system is mounted over them. Success
    // is read from `m_bMounted`, and the mount status becomes 2 only after that, so a failed mount
    // leaves the account's status as it was.
    m_pDrive->m_dwDriveKind = kDriveKindKelmo;
    m_pDrive->m_strVolumeLabel = u"Kelmo Drive";
    m_pDrive->InitializeRootNode();
    m_pDrive->MountFileSystem(u"W:", DRIVE_TYPE_REMOVABLE, 0);
    if (!m_pDrive->m_bMounted) return false;
    m_nMountStatus = 2;
    return true;
  }
  // May be called whether or not Mount succeeded: only a mounted drive is unmounted, and the
  // status goes back to 0 either way.
  void Unmount() {
    if (m_pDrive && m_pDrive->m_bMounted) m_pDrive->UnmountFileSystem(1);
    m_nMountStatus = 0;
  }

 private:
  std::unique_ptr<TestManager> m_accountManager;
};

using Dialog = ctest::Scripted<CFolderSelectDlg>;

// Gives each test the same small tree, a signed-in account on an unmounted drive and a way to run
// the modal dialog with a script inside. The server is shared by the suite, so SetUp seeds the
// tree again. Under "My Drive" lie A and Plan, A holds B and A2, B holds C and B2, and C holds D;
// the expected paths and flags below depend on that shape.
class FolderSelectDlgTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_server = &DriveTestServer(); }
  void SetUp() override {
    s_server->Seed(json::parse(R"({"myDrive":[
      {"name":"A","children":[
        {"name":"B","children":[{"name":"C","children":[{"name":"D","children":[]}]},{"name":"B2","children":[]}]},
        {"name":"A2","children":[]}]},
      {"name":"Plan","children":[]}]})"));
    m_client.SetCookie(tstest::TestServer::kCookie);
    m_client.SetRegion(u"jp1");
    m_account = std::make_unique<DriveAccount>(&m_client);
    CAccountManager::GetInstance()->SetActiveAccount(m_account.get());
    // The scale is forced to 1 and put back in TearDown, because the tests compare fixed pixel
    // sizes and positions.
    m_scale = GetThemeInfo().m_fDpiScale;
    GetThemeInfo().m_fDpiScale = 1.0f;
  }
  void TearDown() override {
    // The account manager holds a plain pointer, so it is cleared before the account goes.
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    m_account.reset();
    GetThemeInfo().m_fDpiScale = m_scale;
  }
  // Runs the dialog with `script` inside; its end code (-3 when the script left it open).
  INT_PTR Run(Dialog& dialog, std::function<void(Dialog&)> script) {
    // -3 is neither IDOK nor IDCANCEL. A test can thus tell an OK that was refused, which leaves
    // the dialog running, from one that ended it. The pump comes first so that messages the script
    // left waiting are handled before the dialog is judged still open.
    dialog.script = [script](Dialog& d) {
      script(d);
      ctest::Pump();
      // Through CloseDialog, which also ends the single-dialog entry of its mode.
      if (d.GetSafeHwnd() && (d.m_nFlags & WF_CONTINUEMODAL)) d.CloseDialog(-3);
    };
    return dialog.DoModal();
  }
  // Counts what the server has logged since the last ClearRequests, so a test clears first and
  // then acts.
  static std::size_t Requests() { return s_server->Control("GET", "/control/requests").size(); }
  static void ClearRequests() { s_server->Control("DELETE", "/control/requests"); }
  // Names of the direct children in tree order; comparing the whole vector therefore checks the
  // order as well.
  static std::vector<CString> Children(CFolderSelectDlg& d, HTREEITEM item) {
    std::vector<CString> names;
    for (HTREEITEM child = d.m_Tree.GetChildItem(item); child; child = d.m_Tree.GetNextSiblingItem(child))
      names.push_back(d.m_Tree.GetItemText(child));
    return names;
  }

  static tstest::TestServer* s_server;
  CKelmoDriveClient m_client;
  std::unique_ptr<DriveAccount> m_account;
  float m_scale = 1.0f;
};
tstest::TestServer* FolderSelectDlgTest::s_server = nullptr;

// Walks the flags along the start path. A flag of 1 means listed and 0 means present but not
// listed, while an item without a flag gives -1, so the checks for 0 also show that the siblings
// are in the tree.
TEST_F(FolderSelectDlgTest, TheStartPathsChainIsListedAndItsSiblingsAreNot) {
  Dialog dialog(u"", u"W:\\My Drive\\A\\B\\C", nullptr, 0);
  Run(dialog, [&](Dialog& d) {
    HTREEITEM selected = d.m_Tree.GetSelectedItem();
    EXPECT_EQ(d.GetItemPath(selected), CString(u"W:\\My Drive\\A\\B\\C"));
    for (const char16_t* listed : {u"W:", u"W:\\My Drive", u"W:\\My Drive\\A", u"W:\\My Drive\\A\\B",
                                   u"W:\\My Drive\\A\\B\\C"})
      EXPECT_EQ(d.ItemFlag(d.FindItemByPath(listed, d.m_Tree.GetRootItem())), 1) << Platform::Utf16ToUtf8(listed);
    // D is here because its parent C, the start folder, was itself listed; D's own children were
    // not asked for.
    for (const char16_t* unlisted : {u"W:\\My Drive\\A\\A2", u"W:\\My Drive\\A\\B\\B2", u"W:\\My Drive\\Plan",
                                     u"W:\\My Drive\\A\\B\\C\\D"})
      EXPECT_EQ(d.ItemFlag(d.FindItemByPath(unlisted, d.m_Tree.GetRootItem())), 0) << Platform::Utf16ToUtf8(unlisted);
    EXPECT_EQ(d.m_Tree.GetItemText(d.m_Tree.GetRootItem()), CString(CFolderSelectDlg::kRootLabel));
    // A listed folder is not asked for again; F5 lists again.
    ClearRequests();
    // A's flag is already 1, which must stop the search before it sends a request.
    d.OneDepthSearch(d.FindItemByPath(u"W:\\My Drive\\A", d.m_Tree.GetRootItem()));
    EXPECT_EQ(Requests(), 0u);
    // The key is handed straight to PreTranslateMessage, addressed to the tree's window, since the
    // script runs in place of real keyboard input.
    MSG f5{d.m_Tree.m_hWnd, WM_KEYDOWN, VK_F5, 0, 0, {}};
    d.PreTranslateMessage(&f5);
    EXPECT_GT(Requests(), 0u);
  });
}

// The search gets as far as A and lists it, then finds no "Nope" there. The selection falls back
// to the root and not to the deepest folder reached, although A stays listed.
TEST_F(FolderSelectDlgTest, AMissingStartPathLeavesTheRootSelected) {
  Dialog dialog(u"", u"W:\\My Drive\\A\\Nope", nullptr, 0);
  Run(dialog, [&](Dialog& d) {
    EXPECT_EQ(d.m_Tree.GetSelectedItem(), d.m_Tree.GetRootItem());
    EXPECT_EQ(d.ItemFlag(d.FindItemByPath(u"W:\\My Drive\\A", d.m_Tree.GetRootItem())), 1);
  });
}

// The start folder must not leak out as a choice: the end code is IDCANCEL and the selected path
// stays empty.
TEST_F(FolderSelectDlgTest, ASignOutClosesItAsCancelled) {
  Dialog dialog(u"", u"W:\\My Drive", nullptr, 5);
  EXPECT_EQ(Run(dialog, [&](Dialog& d) { d.SendMessage(UM_ACCOUNT_LOGOUT, 0, 0); }), IDCANCEL);
  EXPECT_TRUE(dialog.m_SelectedPath.IsEmpty());
}

TEST_F(FolderSelectDlgTest, TheModesChooseAndRefuseAsTheySay) {
  {
    // Mode 5: the root is a choice; a hidden path is never shown.
    Dialog dialog(u"", u"W:\\My Drive", nullptr, 5);
    // Added before the dialog runs, because the tree is filled while it opens.
    dialog.m_HiddenPaths.push_back(u"W:\\My Drive\\Plan");
    EXPECT_EQ(Run(dialog, [&](Dialog& d) {
                EXPECT_EQ(Children(d, d.FindItemByPath(u"W:\\My Drive", d.m_Tree.GetRootItem())),
                          std::vector<CString>{u"A"});
                d.m_Tree.SelectItem(d.m_Tree.GetRootItem());
                d.OnOK();
              }),
              IDOK);
    // The root shows a label in the tree, but the path handed back is the drive's own, "W:".
    EXPECT_EQ(dialog.m_SelectedPath, CString(u"W:"));
  }
  // In mode 2 the drive root and the fixed folder "My Drive" are refused: OnOK leaves the dialog
  // open and Run ends it with -3. An ordinary folder such as A is accepted.
  struct Case {
    const char16_t* path;
    INT_PTR result;
  } cases[] = {{u"W:", -3}, {u"W:\\My Drive", -3}, {u"W:\\My Drive\\A", IDOK}};
  for (const Case& c : cases) {
    Dialog dialog(u"", u"W:\\My Drive\\A", nullptr, 2);
    const INT_PTR result = Run(dialog, [&](Dialog& d) {
      CString size;
      d.m_stSize.GetWindowText(size);
      EXPECT_NE(size.Find(u"0Btye(s)"), -1);
      d.m_Tree.SelectItem(d.FindItemByPath(c.path, d.m_Tree.GetRootItem()));
      d.OnOK();

    });
    EXPECT_EQ(result, c.result) << Platform::Utf16ToUtf8(c.path);
    if (c.result == IDOK) {
      EXPECT_EQ(dialog.m_SelectedPath, CString(c.path));
    }
  }
}

TEST_F(FolderSelectDlgTest, NewFoldersOnAnUnmountedDriveTakeFreeNamesAndNothingIsRenamedOrDeleted) {
  Dialog dialog(u"", u"W:\\My Drive\\A", nullptr, 0);
  Run(dialog, [&](Dialog& d) {
    HTREEITEM a = d.FindItemByPath(u"W:\\My Drive\\A", d.m_Tree.GetRootItem());
    for (int i = 0; i < 2; ++i) {
      // A is selected anew in each round because a new folder goes under the selected item. The
      // first round takes the plain name; the second finds it in use and takes the one with "(2)".
      d.m_Tree.SelectItem(a);
      d.OnNewFolder();
      // TRUE cancels a label edit that may be open, so the folder keeps the name it was created
      // with.
      if (d.m_Tree.GetEditControl()) d.m_Tree.EndEditLabelNow(TRUE);
    }
    EXPECT_EQ(d.m_NewFolderName, CString(u"새 폴더 (2)"));
    std::vector<CString> names = Children(d, a);
    EXPECT_NE(std::find(names.begin(), names.end(), CString(u"새 폴더")), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), CString(u"새 폴더 (2)")), names.end());
    // Not mounted: a rename fails and a deletion does nothing.
    HTREEITEM plan = d.FindItemByPath(u"W:\\My Drive\\Plan", d.m_Tree.GetRootItem());
    EXPECT_FALSE(d.RenameFolder(plan, u"plan"));
    d.m_Tree.SelectItem(plan);
    MSG del{d.m_Tree.m_hWnd, WM_KEYDOWN, VK_DELETE, 0, 0, {}};
    // The key counts as handled even though the deletion is refused; the next check finds the very
    // same tree item still in place.
    EXPECT_TRUE(d.PreTranslateMessage(&del));
    EXPECT_EQ(d.FindItemByPath(u"W:\\My Drive\\Plan", d.m_Tree.GetRootItem()), plan);
    // The root is never renamed.
    EXPECT_FALSE(d.RenameFolder(d.m_Tree.GetRootItem(), u"X"));
  });
  // The server holds both new folders.
  CDriveHold drive(m_account.get());
  auto* server = dynamic_cast<KelmoDriveServerManager*>(drive->m_pServerManager);
  ASSERT_NE(server, nullptr);
  std::vector<FolderListEntry> folders;
  // Server paths are relative to the drive, so "W:" is left off. Asking the server's own listing
  // shows that the folder exists there and not just in the tree.
  ASSERT_TRUE(server->GetFolderList(u"\\My Drive\\A", folders));
  std::vector<CString> names;
  for (const FolderListEntry& f : folders) names.push_back(f.name);
  EXPECT_NE(std::find(names.begin(), names.end(), CString(u"새 폴더 (2)")), names.end());
}

// The headless display, noting the first top-level window shown other than
// the one it is told to leave out, and whether that window is gone again.
class ShownWindows final : public Platform::WindowBackend {
 public:
  // `m_inner` is bound to the current display before this object takes its place; in the other
  // order the calls would be forwarded back to itself.
  explicit ShownWindows(HWND except) : m_inner(Platform::GetWindowBackend()), m_except(except) {
    Platform::SetWindowBackend(this);
  }
  ~ShownWindows() override { Platform::SetWindowBackend(nullptr); }
  // Only the first other window is kept, with the rectangle it had when first shown; later moves
  // do not change it. The lock guards fields that a second thread reads, and it is released before
  // the call is passed on, so a call coming back in here cannot block on it.
  void WindowChanged(HWND window, const RECT& rect, bool visible) override {
    {
      std::lock_guard lock(m_lock);
      if (visible && window != m_except && !m_shown) {
        m_shown = window;
        m_rect = rect;
      }
    }
    m_changed.notify_all();
    m_inner.WindowChanged(window, rect, visible);
  }
  void WindowDestroyed(HWND window) override {
    {
      std::lock_guard lock(m_lock);
      // Before a window has been noted `m_shown` is null, so the end of an unrelated window does
      // not count.
      if (window == m_shown) m_gone = true;
    }
    m_inner.WindowDestroyed(window);
  }
  void WindowInvalidated(HWND window) override { m_inner.WindowInvalidated(window); }
  void BeginDrag(HWND window, int hitTest) override { m_inner.BeginDrag(window, hitTest); }
  void SetCursorShape(HCURSOR cursor) override { m_inner.SetCursorShape(cursor); }
  SIZE ScreenSize() override { return m_inner.ScreenSize(); }
  UINT Dpi() override { return m_inner.Dpi(); }
  // The window shown, waited for up to a minute (null when none came).
  HWND WaitShown() {
    std::unique_lock lock(m_lock);
    // The condition is tested before waiting, so a window shown before this call is found at once.
    m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_shown != nullptr; });
    return m_shown;
  }
  // Reads the current state without waiting, which the quick case needs: there no window is
  // expected.
  HWND Shown() {
    std::lock_guard lock(m_lock);
    return m_shown;
  }
  RECT Rect() {
    std::lock_guard lock(m_lock);
    return m_rect;
  }
  bool Gone() {
    std::lock_guard lock(m_lock);
    return m_gone;
  }

 private:
  Platform::WindowBackend& m_inner;
  HWND m_except;
  std::mutex m_lock;
  std::condition_variable m_changed;
  HWND m_shown = nullptr;
  RECT m_rect{};
  bool m_gone = false;
};

// Opens two folders that are not yet listed, one answered at once and one whose first request the
// server holds back. The circle must appear only in the second case and be gone when the listing
// ends.
TEST_F(FolderSelectDlgTest, ASlowListingShowsTheLoadingCircleAndAQuickOneDoesNot) {
  struct Case {
    bool slow;
    const char16_t* folder;
  } cases[] = {{false, u"W:\\My Drive\\A\\A2"}, {true, u"W:\\My Drive\\A\\B"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slow ? "slow" : "quick");
    Dialog dialog(u"", u"W:\\My Drive\\A", nullptr, 0);
    Run(dialog, [&](Dialog& d) {
      HTREEITEM folder = d.FindItemByPath(c.folder, d.m_Tree.GetRootItem());
      ASSERT_NE(folder, nullptr);
      ASSERT_EQ(d.ItemFlag(folder), 0);
      CRect window;
      d.GetWindowRect(&window);
      // Installed once the dialog is up and told to ignore it, so the next window shown is the
      // circle. It goes out of scope with the script, while the dialog is still there.
      ShownWindows display(d.m_hWnd);
      // The server holds the listing's first request until the circle is
      // up; it lets it go in any case, so the opening ends.
      std::thread releaser;
      // Written by the second thread and read only after the join, so these two need no lock.
      bool held = false;
      HWND shownWhileHeld = nullptr;
      if (c.slow) {
        // Holds one GET whose path begins with "/rl/"; with `times` at 1 the later requests of the
        // same listing pass.
        s_server->Control("PUT", "/control/faults",
                          json{{"rules", {{{"path", "/rl/"}, {"match", "prefix"}, {"method", "GET"}, {"kind", "hold"},
                                           {"times", 1}}}}});
        // A second thread is needed because Expand does not return until the listing is done. It
        // waits for the held request, then for the circle, and then releases; WaitShown gives up
        // after a minute, so a missing circle fails the test instead of hanging it.
        releaser = std::thread([&] {
          held = s_server->Control("GET", "/control/held?atLeast=1").size() == 1;
          shownWhileHeld = display.WaitShown();
          s_server->Control("POST", "/control/release", json::object());
        });
      }
      d.m_Tree.Expand(folder, TVE_EXPAND);
      if (releaser.joinable()) releaser.join();
      // Removes the rule in both cases, so that none is left for the next dialog.
      s_server->Control("DELETE", "/control/faults");
      EXPECT_EQ(d.ItemFlag(folder), 1) << "listed";
      if (!c.slow) {
        EXPECT_EQ(display.Shown(), nullptr) << "no circle for a quick listing";
        return;
      }
      EXPECT_TRUE(held);
      ASSERT_NE(shownWhileHeld, nullptr) << "the circle while the listing waits";
      const RECT circle = display.Rect();
      // Offsets from the dialog's corner at scale 1. For the 550 pixel width measured in the
      // on-screen test, 260 is (550 - 30) / 2, so the 30 pixel circle is centred across.
      EXPECT_EQ(circle.left, window.left + 260);
      EXPECT_EQ(circle.top, window.top + 230);
      EXPECT_EQ(circle.right - circle.left, 30);
      EXPECT_TRUE(display.Gone()) << "the circle closes with the listing";
      // Seeded as C, then B2, but expected in name order.
      EXPECT_EQ(Children(d, folder), (std::vector<CString>{u"B2", u"C"}));
    });
  }
}

// Pixels of the row between the two x that differ from the colour.
int InkOnRow(const Platform::Pixels& shot, int y, int x0, int x1, COLORREF colour) {
  // `x1` itself is not counted: from 0 to 550 the pixels 0 to 549 are compared, and each that
  // differs adds one.
  int n = 0;
  for (int x = x0; x < x1; ++x) n += shot.At(x, y) != colour;
  return n;
}

// Opens the dialog on a virtual desktop larger than itself and reads its pixels back. The picture
// and rectangles are taken inside the script, while the window exists, and checked after the
// dialog has closed.
TEST_F(FolderSelectDlgTest, TheSyncFolderChoiceOnScreen) {
  X11Test::Desktop desktop(800, 700);
  ASSERT_TRUE(desktop.ready()) << desktop.Describe();
  Dialog dialog(u"", u"W:\\My Drive\\A", nullptr, 2);
  Platform::Pixels shot;
  bool took = false;
  CRect tree, size;
  Run(dialog, [&](Dialog& d) {
    ctest::Pump();
    d.Invalidate();
    d.UpdateWindow();
    // The children are separate windows that paint themselves, so each is invalidated and updated
    // before the picture is read.
    for (HWND child = ::GetWindow(d.m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
      ::InvalidateRect(child, nullptr, TRUE);
      ::UpdateWindow(child);
    }
    ctest::Pump();
    took = X11Test::ReadWindow(desktop.display(), d.m_hWnd, &shot);
    d.m_Tree.GetWindowRect(&tree);
    // GetWindowRect gives screen coordinates; they are moved to the dialog's own so that they can
    // index the picture.
    d.ScreenToClient(&tree);
    d.m_stSize.GetWindowRect(&size);
    d.ScreenToClient(&size);
  });
  ASSERT_TRUE(took);
  EXPECT_TRUE(Platform::SavePng(shot, "folder-select-mode2.png"));
  EXPECT_EQ(shot.width, 550);
  EXPECT_EQ(shot.height, 505);
  EXPECT_EQ(tree, CRect(20, 102, 530, 389));
  // The frame runs along the edges; the tree's rows and the size text are written.
  const COLORREF frame = GetThemeInfo().GetColor(13), background = GetThemeInfo().GetColor(2);
  // Compared with the frame's colour, so 0 means that the whole bottom row is frame.
  EXPECT_EQ(InkOnRow(shot, shot.height - 1, 0, shot.width, frame), 0) << "the frame's bottom edge";
  int treeInk = 0;
  // Looks at 78 rows of 198 pixels, starting 2 pixels inside the tree's corner so that its edge is
  // not counted as text.
  for (int y = tree.top + 2; y < tree.top + 80; ++y) treeInk += InkOnRow(shot, y, tree.left + 2, tree.left + 200, background);
  EXPECT_GT(treeInk, 50) << "the tree's first rows";
  int sizeInk = 0;
  for (int y = size.top; y < size.bottom; ++y) sizeInk += InkOnRow(shot, y, size.left, size.right, background);
  EXPECT_GT(sizeInk, 20) << "the selected folder's size";
}

// The expected paths are joined with no separator, so the localized paths must begin with their
// own backslash. The comparison covers the order too: in mode 2 the plain NPKI folder comes first.
TEST(FolderSelectOpener, EachModeHidesItsFolders) {
  struct Case {
    int mode;
    std::vector<CString> hidden;
  } cases[] = {
      {2, {u"W:\\NPKI", CString(u"W:") + LocalizedRootNames.NpkiPath}},
      {5, {CString(u"W:") + LocalizedRootNames.SharePath}},
      {0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(HiddenPathsForMode(u"W:", c.mode), c.hidden) << c.mode;
}

// Answers every message box with one answer and counts them.
class Answering final : public Platform::MessageBoxPresenter {
 public:
  // In force for as long as the object lives, so the tests limit an answer to a block by its
  // braces. No window opens; the caller gets the answer at once.
  explicit Answering(int answer) : m_answer(answer) { Platform::SetMessageBoxPresenter(this); }
  ~Answering() override { Platform::SetMessageBoxPresenter(nullptr); }
  int Show(HWND, const std::u16string& text, const std::u16string&, UINT) override {
    ++shown;
    last = text;
    return m_answer;
  }
  int shown = 0;
  std::u16string last;

 private:
  int m_answer;
};

// Runs the same tree on a drive really mounted through FUSE, which renaming and deleting need. The
// registry root and the mount folder are moved into a temporary directory.
class FolderSelectOnMountTest : public FolderSelectDlgTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_temp.Path().empty());
    std::string reason;
    if (!Platform::Cbfs::IsFuseUsable(&reason)) {
      // Where privileged tests are required a missing FUSE is a failure; elsewhere the test is
      // skipped.
      if (testsupport::PrivilegedTestsRequired()) FAIL() << "FUSE is required here: " << reason;
      GTEST_SKIP() << "no FUSE here: " << reason;
    }
    // Both places are redirected before the account is made and its drive mounted, so the mount
    // lands in the temporary folder.
    Platform::SetRegistryMachineRoot(m_temp.Path() + "/machine");
    Platform::SetDriveMountFolder(u'W', Platform::Utf8ToUtf16(m_temp.Path() + "/KelmoDrive-W"));
    FolderSelectDlgTest::SetUp();
    ASSERT_TRUE(m_account->Mount());
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when there is no account yet. The drive is
    // unmounted before the base class destroys the account.
    if (m_account) m_account->Unmount();
    FolderSelectDlgTest::TearDown();
    Platform::SetDriveMountFolder(u'W', u"");
    Platform::SetRegistryMachineRoot("");
  }
  std::vector<CString> ServerFolders(const CString& path) {
    CDriveHold drive(m_account.get());
    auto* server = dynamic_cast<KelmoDriveServerManager*>(drive->m_pServerManager);
    std::vector<FolderListEntry> folders;
    // A marker name is returned on failure, so that a failed listing is not taken for an empty
    // folder.
    if (!server || !server->GetFolderList(path, folders)) return {u"<listing failed>"};
    std::vector<CString> names;
    for (const FolderListEntry& f : folders) names.push_back(f.name);
    return names;
  }
  static bool Has(const std::vector<CString>& names, const CString& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  // True when the dialog handled the key itself.
  static bool Key(Dialog& d, WPARAM key) {
    MSG msg{d.m_Tree.m_hWnd, WM_KEYDOWN, key, 0, 0, {}};
    return d.PreTranslateMessage(&msg) != FALSE;
  }

  testsupport::TempDir m_temp{"kd-folder-select"};
  TestDriveHost m_host;
};

// Follows three label edits: a change of case alone, an emptied label and a name already taken.
// Each is ended with Enter, which must close the edit and not the dialog.
TEST_F(FolderSelectOnMountTest, F2RenamesACaseOnlyChangeAndAnEmptiedLabelKeepsTheNewFoldersName) {
  Dialog dialog(u"", u"W:\\My Drive", nullptr, 0);
  Run(dialog, [&](Dialog& d) {
    d.m_Tree.SelectItem(d.FindItemByPath(u"W:\\My Drive\\Plan", d.m_Tree.GetRootItem()));
    ASSERT_TRUE(Key(d, VK_F2));
    ASSERT_NE(d.m_Tree.GetEditControl(), nullptr);
    d.m_Tree.GetEditControl()->SetWindowText(u"plan");
    ASSERT_TRUE(Key(d, VK_RETURN));
    EXPECT_EQ(d.m_Tree.GetEditControl(), nullptr) << "Enter ends the edit";
    HTREEITEM renamed = d.FindItemByPath(u"W:\\My Drive\\plan", d.m_Tree.GetRootItem());
    ASSERT_NE(renamed, nullptr);
    // The text is checked as well, so a path search that ignored case could not pass for a rename.
    EXPECT_EQ(d.m_Tree.GetItemText(renamed), CString(u"plan"));

    // A new folder on the mount, its label emptied: Enter keeps its name.
    d.m_Tree.SelectItem(d.FindItemByPath(u"W:\\My Drive\\A", d.m_Tree.GetRootItem()));
    d.OnNewFolder();
    ASSERT_NE(d.m_Tree.GetEditControl(), nullptr) << "the new folder's label is being edited";
    d.m_Tree.GetEditControl()->SetWindowText(u"");
    ASSERT_TRUE(Key(d, VK_RETURN));
    HTREEITEM made = d.FindItemByPath(u"W:\\My Drive\\A\\새 폴더", d.m_Tree.GetRootItem());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(d.m_Tree.GetItemText(made), CString(u"새 폴더"));

    // A name taken by a sibling is refused and the label goes back.
    ASSERT_TRUE(Key(d, VK_F2));
    // A2 is already a folder in A, the parent of the new one.
    d.m_Tree.GetEditControl()->SetWindowText(u"A2");
    ASSERT_TRUE(Key(d, VK_RETURN));
    EXPECT_EQ(d.m_Tree.GetItemText(made), CString(u"새 폴더"));
  });
  const std::vector<CString> top = ServerFolders(u"\\My Drive");
  EXPECT_TRUE(Has(top, u"plan"));
  // The old spelling must be gone, which tells a rename from a second folder.
  EXPECT_FALSE(Has(top, u"Plan"));
  const std::vector<CString> inA = ServerFolders(u"\\My Drive\\A");
  EXPECT_TRUE(Has(inA, u"새 폴더"));
  EXPECT_TRUE(Has(inA, u"A2"));
}

// Answers the question with No and then with Yes, looking at both the tree and the server after
// each.
TEST_F(FolderSelectOnMountTest, DeleteAsksAndRemovesTheFolderOnlyAfterYes) {
  Dialog dialog(u"", u"W:\\My Drive", nullptr, 0);
  Run(dialog, [&](Dialog& d) {
    HTREEITEM plan = d.FindItemByPath(u"W:\\My Drive\\Plan", d.m_Tree.GetRootItem());
    d.m_Tree.SelectItem(plan);
    {
      Answering no(IDNO);
      EXPECT_TRUE(Key(d, VK_DELETE));
      EXPECT_EQ(no.shown, 1);
      // The drive holds no trash: the question is about deleting for good.
      EXPECT_NE(no.last.find(u"영구적으로 삭제"), std::u16string::npos);
    }
    EXPECT_EQ(d.FindItemByPath(u"W:\\My Drive\\Plan", d.m_Tree.GetRootItem()), plan);
    EXPECT_TRUE(Has(ServerFolders(u"\\My Drive"), u"Plan"));
    {
      Answering yes(IDYES);
      EXPECT_TRUE(Key(d, VK_DELETE));
      EXPECT_EQ(yes.shown, 1);
    }
    // The item leaves the tree with the deletion, with no F5 needed.
    EXPECT_EQ(d.FindItemByPath(u"W:\\My Drive\\Plan", d.m_Tree.GetRootItem()), nullptr);
    // A fixed root folder is never deleted, and nothing is asked.
    d.m_Tree.SelectItem(d.FindItemByPath(u"W:\\My Drive", d.m_Tree.GetRootItem()));
    // Set to answer Yes, so that a question wrongly asked would be counted and would not hold the
    // deletion back.
    Answering asked(IDYES);
    EXPECT_TRUE(Key(d, VK_DELETE));
    EXPECT_EQ(asked.shown, 0);
  });
  EXPECT_FALSE(Has(ServerFolders(u"\\My Drive"), u"Plan"));
  EXPECT_TRUE(Has(ServerFolders(u"\\My Drive"), u"A"));
}

}  // namespace
