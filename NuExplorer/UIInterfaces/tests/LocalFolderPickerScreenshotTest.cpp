// The sync pair's local folder picker on a virtual X display, kept as
// "local-folder-picker.png" after one refusal: the refused folder's message
// box was shown and the picker stayed open for the next choice.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/UIInterfaces/SyncSettingHandler.h"
#include "Platform/Controls/Picker.h"
#include "Platform/Controls/tests/ControlTestSupport.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Gdi/Objects.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Window/MessageBox.h"
#include "Platform/X11/X11.h"
#include "Platform/X11/tests/ScreenRead.h"
#include "testsupport/TempDir.h"
#include "testsupport/VirtualDisplay.h"

namespace {

// The free space the picker asks for: one byte less is refused below, and twice as much is taken.
constexpr ULONGLONG kGiB = 1073741824;

// An account with no server behind it: its calls answer fixed values and it reports no client.
class Account : public CAccount {
 public:
  using CAccount::CAccount;
  ACCOUNT_LOGIN_RESULT Login(CString) override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  ACCOUNT_LOGIN_RESULT RefreshToken() override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  int Logout(int, int, LogoutParameter*) override { return 1; }
  bool HasClient() override { return false; }
  CServerManager* CreateServerManager() override { return nullptr; }
};

// Answers the volume query for whatever path is asked, with a total of twice the free space. A
// caller may pass null for the values it does not want. The number is captured by copy, as the
// hook outlives this call.
void FreeBytes(ULONGLONG bytes) {
  Platform::SetDiskFreeSpaceHook([bytes](LPCWSTR, ULARGE_INTEGER* available, ULARGE_INTEGER* total,
                                         ULARGE_INTEGER* free) {
    if (available) available->QuadPart = bytes;
    if (total) total->QuadPart = bytes * 2;
    if (free) free->QuadPart = bytes;
    return TRUE;
  });
}

// Each refusal's box: its text is kept, room is made for the next choice,
// and the waiting driver is told.
class Refusals : public Platform::MessageBoxPresenter {
 public:
  // Returns OK at once, so no real box blocks the picker. The space is raised before the waiting
  // thread is told; otherwise its next choice could still meet the old figure and be refused
  // again.
  int Show(HWND, const std::u16string& text, const std::u16string&, UINT) override {
    FreeBytes(2 * kGiB);
    std::lock_guard lock(m_mutex);
    m_texts.push_back(Platform::Utf16ToUtf8(text));
    m_changed.notify_all();
    return IDOK;
  }
  // Gives up after 20 seconds and then answers false. The count is of all boxes so far, so a box
  // shown before the call is not missed.
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_texts.size() >= count; });
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(m_mutex);
    return m_texts;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_texts;
};

TEST(LocalFolderPickerScreenshot, AfterOneRefusalThePickerStaysOpenAndTakesTheNextChoice) {
  testsupport::TempDir dir{"kd-picker-shot"};
  std::filesystem::create_directories(dir.File("pairs/alpha"));
  std::filesystem::create_directories(dir.File("pairs/beta"));
  testsupport::VirtualDisplay server(800, 600);
  ASSERT_TRUE(server.started()) << server.Describe();
  ASSERT_TRUE(Platform::X11::Install(server.Name()));
  // The test's own connection to the display, apart from the platform's, so that the driver thread
  // can read the window while the picker's thread runs its loop.
  Display* display = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(display, nullptr);
  CAccountData data;
  data.m_strUniqueKey = u"picker-key";
  data.m_strLoginId = u"picker-user";
  data.m_nType = 50;
  data.m_strDriveLetter = u"W:";
  Account account(data);
  CAccountManager::GetInstance()->SetActiveAccount(&account);
  Refusals refusals;
  Platform::SetMessageBoxPresenter(&refusals);
  Platform::UsePickerWindow(true);
  FreeBytes(kGiB - 1);  // the first choice is refused for want of space
  const CString initial(Platform::FromNativePath(dir.File("pairs")).c_str());
  {
    ControlTest::Parent parent;
    HWND owner = ControlTest::MakeParent(parent, 800, 600);
    Platform::Pixels shot;
    bool read = false;
    std::thread driver;
    // Once the picker runs its loop, another thread takes the current folder
    // (refused), reads the window after the refusal and takes it again.
    parent.handler = [&](UINT message, WPARAM, LPARAM, LRESULT&) {
      // The message number has a meaning only in this test. It is posted before the picker opens
      // and is therefore handled by the picker's own loop, when the dialog already exists.
      if (message != WM_APP + 12) return false;
      HWND dialog = FindWindowExW(nullptr, nullptr, u"#32770", nullptr);
      // Painted now, on the thread that owns the window, so that the driver finds its content
      // drawn.
      RedrawWindow(dialog, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
      // The driver needs a thread of its own: it waits for the refusal, which can come only after
      // this handler has returned to the picker's loop.
      driver = std::thread([&, dialog] {
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        if (!refusals.WaitFor(1)) return;
        // Read between the two choices, while the dialog is sure to be still open; the second OK
        // closes it.
        read = X11Test::ReadWindow(display, dialog, &shot);
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
      });
      return true;
    };
    PostMessageW(owner, WM_APP + 12, 0, 0);
    CSyncSettingHandler handler{SyncSettingServices{}};
    const CString chosen = handler.SelectLocalFolder(initial, nullptr);
    // The picture and the read flag belong to the driver until it has ended, so they are looked at
    // only after the join.
    if (driver.joinable()) driver.join();
    EXPECT_EQ(Platform::Utf16ToUtf8(chosen.View()), Platform::Utf16ToUtf8(initial.View()));
    EXPECT_EQ(refusals.Texts(), std::vector<std::string>{"alert_local_capacity_exceed"});
    ASSERT_TRUE(read);
    ASSERT_GT(shot.width, 0);
    EXPECT_TRUE(Platform::SavePng(shot, "local-folder-picker.png"));
    // The list's rows are drawn: more than the window's face colour.
    int face = 0;
    // Counts the pixels in the plain face colour. A window of 400 by 300 with nothing drawn would
    // count 120000, its whole area, and fail the check.
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x) face += shot.At(x, y) == GetSysColor(COLOR_BTNFACE);
    EXPECT_LT(face, shot.width * shot.height) << "an empty window";
    // The owner is destroyed and its last messages are handled while parent, whose handler they
    // may reach, is still in scope.
    DestroyWindow(owner);
    ControlTest::Drain();
    ControlTest::CurrentParent() = nullptr;
  }
  // These settings are shared by the whole process, and the presenter and the active account point
  // at locals of this test, so they are taken back before it returns.
  Platform::UsePickerWindow(false);
  Platform::SetMessageBoxPresenter(nullptr);
  Platform::SetDiskFreeSpaceHook({});
  CAccountManager::GetInstance()->SetActiveAccount(nullptr);
  XCloseDisplay(display);
  Platform::X11::Uninstall();
}

}  // namespace
