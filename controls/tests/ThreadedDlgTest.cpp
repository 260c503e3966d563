// Dialogs hosted on threads of their own: the whole life of one, a close
// asked for before its window exists, the cascade and the ids, a window
// that cannot be made, closes of a dialog that is gone, and a main thread
// that waits on the dialog's thread while the dialog reports its end.
#include <gtest/gtest.h>

#include <memory>

#include "controls/ThreadedDlg.h"
#include "Platform/Sync/Event.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Window.h"
#include "Platform/Window/Headless.h"
#include "Platform/Window/tests/PumpUntil.h"
#include "TestDialogs.h"

using ctest::TestDialog;
using ctest::TestHost;

namespace {

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h(other.h) { other.h = nullptr; }
  Handle& operator=(Handle&& other) noexcept {
    std::swap(h, other.h);
    return *this;
  }
};

Handle NewEvent() { return Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

// A heap dialog handed to the registry; the handle of its thread is kept
// (the thread object deletes itself when the thread ends).
struct Hosted {
  int id = -1;
  Handle thread;
};

Hosted Append(TestHost& host, TestDialog* dialog) {
  Hosted hosted;
  OrbCommon::CLockGuard guard(&host.m_modelessLock);  // the entry cannot leave meanwhile
  hosted.id = host.AppendModelessDlg(nullptr, dialog, 0);
  for (CThreadedDlg* thread : host.m_modelessDlgs)
    if (thread->m_nDlgId == hosted.id)
      hosted.thread = Handle(Platform::RegisterHandle(Platform::LookupHandle(thread->m_hThread)));
  return hosted;
}

bool Ended(const Hosted& hosted) { return hosted.thread.h && ctest::PumpUntilSignaled(hosted.thread.h); }

TEST(ThreadedDlg, CloseBeforeTheWindowExistsStillShowsAndEndsIt) {
  TestHost host;
  std::atomic<bool> deleted{false};
  Handle gate = NewEvent(), shown = NewEvent();
  auto* dialog = new TestDialog(&host);
  dialog->deleted = &deleted;
  dialog->gate = gate.h;
  dialog->shownEvent = shown.h;
  const Hosted hosted = Append(host, dialog);
  ASSERT_EQ(hosted.id, 0);
  ASSERT_NE(hosted.thread.h, nullptr);
  host.CloseModelessDlg(hosted.id);  // the thread waits at the gate: no window yet
  SetEvent(gate.h);
  ASSERT_TRUE(Ended(hosted));
  EXPECT_EQ(WaitForSingleObject(shown.h, 0), WAIT_OBJECT_0) << "shown before it closed";
  EXPECT_TRUE(deleted.load());
  EXPECT_EQ(host.Destroyed(), std::vector<int>{0});
  EXPECT_EQ(host.GetModelessDlgCount(), 0u);
  EXPECT_EQ(host.initCalls.load(), 1);
  EXPECT_TRUE(host.modals.empty()) << "hosted dialogs are not modal ones";

  // Gone: further closes do nothing.
  host.CloseModelessDlg(hosted.id);
  host.CloseAllModelessDlg();
  EXPECT_EQ(host.Destroyed(), std::vector<int>{0});
}

TEST(ThreadedDlg, DialogsCascadeByTheirIndexAndIdsAreNeverReused) {
  Platform::Headless::SetScreen(1920, 1080);
  TestHost host;
  std::vector<Hosted> hosted;
  std::vector<Handle> shown;
  std::vector<TestDialog*> dialogs;
  for (int i = 0; i < 5; ++i) {
    shown.push_back(NewEvent());
    auto* dialog = new TestDialog(&host);
    dialog->frontEvent = shown.back().h;  // shown and brought to the front
    dialogs.push_back(dialog);
    hosted.push_back(Append(host, dialog));
    ASSERT_TRUE(ctest::PumpUntilSignaled(shown.back().h));
  }
  const CPoint centred((1920 - 300) / 2, (1080 - 200) / 2);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(hosted[i].id, i);
    CRect rect;
    ::GetWindowRect(dialogs[i]->window.load(), &rect);
    EXPECT_EQ(rect.TopLeft(), CPoint(centred.x + 20 * i, centred.y + 20 * i)) << "index " << i;
  }
  host.CloseAllModelessDlg();
  for (const Hosted& h : hosted) EXPECT_TRUE(Ended(h));
  EXPECT_EQ(host.GetModelessDlgCount(), 0u);
  EXPECT_EQ(host.Destroyed().size(), 5u);

  auto* again = new TestDialog(&host);
  const Hosted next = Append(host, again);
  EXPECT_EQ(next.id, 5);
  host.CloseModelessDlg(next.id);
  EXPECT_TRUE(Ended(next));
  EXPECT_EQ(host.AppendModelessDlg(nullptr, nullptr, 0), -1);
}

TEST(ThreadedDlg, CascadeWrapsAtTheScreenSize) {
  struct Case {
    int cx, cy, w, h, index;
    POINT at;
  } cases[] = {{1920, 1080, 300, 200, 0, {810, 440}},
               {1920, 1080, 300, 200, 4, {890, 520}},
               {640, 480, 100, 100, 40, {270 + 800 % 640, 190 + 800 % 480}},
               {640, 480, 700, 100, 1, {-30 + 20, 190 + 20}}};
  for (const Case& c : cases) {
    const POINT at = CThreadedDlg::CascadePosition(c.cx, c.cy, c.w, c.h, c.index);
    EXPECT_EQ(at.x, c.at.x) << c.index;
    EXPECT_EQ(at.y, c.at.y) << c.index;
  }
}

TEST(ThreadedDlg, WindowThatCannotBeMadeLeavesNoEntryAndNoThread) {
  TestHost host;
  std::atomic<bool> deleted{false};
  auto* dialog = new TestDialog(&host);
  dialog->failCreate = true;
  dialog->deleted = &deleted;
  const Hosted hosted = Append(host, dialog);
  ASSERT_GE(hosted.id, 0);
  ASSERT_TRUE(Ended(hosted));
  EXPECT_TRUE(deleted.load());
  EXPECT_EQ(host.GetModelessDlgCount(), 0u);
  EXPECT_TRUE(host.Destroyed().empty());
}

TEST(ThreadedDlg, OwnerBlockedInASendToTheDialogAnswersItsEnd) {
  TestHost host;
  Handle shown = NewEvent();
  std::atomic<bool> deleted{false};
  auto* dialog = new TestDialog(&host);
  dialog->frontEvent = shown.h;
  dialog->deleted = &deleted;
  const Hosted hosted = Append(host, dialog);
  ASSERT_TRUE(ctest::PumpUntilSignaled(shown.h));
  // The dialog closes inside this send and reports 2128 to this thread,
  // which is waiting in the send.
  EXPECT_EQ(::SendMessageW(dialog->window.load(), WM_ORB_CLOSE_HOSTED_DLG, 0, 0), 1);
  EXPECT_EQ(host.Destroyed(), std::vector<int>{hosted.id});
  EXPECT_TRUE(Ended(hosted));
  EXPECT_TRUE(deleted.load());
}

}  // namespace
