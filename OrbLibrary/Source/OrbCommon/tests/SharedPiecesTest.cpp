/*
 * Exercises small shared parts of the library: the one-dialog-per-kind registry, observer action
 * names, shutdown of a worker set, round-rectangle paths, button repainting and the log line for a
 * dropped post. Window tests create windows through a TestWindows host, pump it where messages
 * have to arrive, and inspect what the host has seen. The path and worker tests need no window:
 * one records the drawing steps, the other puts a plain event where the port would be.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "OrbCommon/ButtonDrawing.h"
#include "OrbCommon/CompletionPortWorkers.h"
#include "OrbCommon/DlgUtil.h"
#include "OrbCommon/ObserverAction.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "LegacyLogCapture.h"
#include "OrbCommon/LegacyLog.h"
#include "Platform/Window/UiLog.h"
#include "TestWindows.h"

namespace {

class Dialog : public OrbCommon::ISingleDialog {
 public:
  explicit Dialog(HWND window) : m_window(window) {}
  HWND GetSafeHwnd() const override { return m_window; }

 private:
  HWND m_window;
};

// Pumps first so that a pending request is delivered before counting. The host keeps what it has
// seen, so the count covers the whole test so far, not the time since the last call.
std::size_t CloseRequests(TestWindows& host, HWND window) {
  host.Pump();
  std::size_t count = 0;
  for (const auto& call : host.Seen_(WM_CLOSE))
    if (call.window == window && call.wParam == 0 && call.lParam == 0) ++count;
  return count;
}

TEST(SingleDialogTest, SecondDialogOfAKindClosesTheFirst) {
  TestWindows host;
  HWND w1 = host.Add(nullptr, u"#32770"), w2 = host.Add(nullptr, u"#32770"), w3 = host.Add(nullptr, u"#32770");
  Dialog first(w1), second(w2), third(w3), otherKind(host.Add(nullptr, u"#32770"));
  CDlgUtil::SetSingleDialog(&first, 101);
  CDlgUtil::SetSingleDialog(&otherKind, 102);  // another kind is left alone
  host.Pump();
  EXPECT_TRUE(host.Seen_(WM_CLOSE).empty());
  CDlgUtil::SetSingleDialog(&second, 101);
  EXPECT_EQ(CloseRequests(host, w1), 1u);
  EXPECT_EQ(host.Seen_(WM_CLOSE).size(), 1u);

  // The first goes away late, after the second registered: the second stays.
  CDlgUtil::CloseSingleDialog(&first, 101);
  // Closing w2 here proves that the late unregistering of the first dialog did not remove the
  // entry of the second, which had replaced it.
  CDlgUtil::SetSingleDialog(&third, 101);
  EXPECT_EQ(CloseRequests(host, w2), 1u);

  // A registered dialog whose window is gone gets no message.
  DestroyWindow(w3);
  Dialog fourth(host.Add(nullptr, u"#32770"));
  CDlgUtil::SetSingleDialog(&fourth, 101);
  EXPECT_EQ(CloseRequests(host, w3), 0u);

  // Once unregistered, a new dialog of the kind closes nothing.
  CDlgUtil::CloseSingleDialog(&fourth, 101);
  host.Pump();
  std::size_t before = host.Seen_(WM_CLOSE).size();
  Dialog fifth(host.Add(nullptr, u"#32770"));
  CDlgUtil::SetSingleDialog(&fifth, 101);
  host.Pump();
  EXPECT_EQ(host.Seen_(WM_CLOSE).size(), before);
  CDlgUtil::CloseSingleDialog(&fifth, 101);
  CDlgUtil::CloseSingleDialog(&otherKind, 102);
}

// Eight threads share two kinds, 200 for even and 201 for odd numbers, so four compete for each. A
// thread's dialog lives on its own stack, which means that an entry left behind would point at a
// dead object.
TEST(SingleDialogTest, DialogsOfManyThreads) {
  TestWindows host;
  std::vector<HWND> windows;
  for (int i = 0; i < 8; ++i) windows.push_back(host.Add(nullptr, u"#32770"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      Dialog dialog(windows[t]);
      for (int i = 0; i < 200; ++i) {
        CDlgUtil::SetSingleDialog(&dialog, 200 + t % 2);
        CDlgUtil::CloseSingleDialog(&dialog, 200 + t % 2);
      }
    });
  for (auto& thread : threads) thread.join();
  // Nothing of these dialogs is left registered.
  Dialog probe(host.Add(nullptr, u"#32770"));
  host.Pump();
  std::size_t before = host.Seen_(WM_CLOSE).size();
  CDlgUtil::SetSingleDialog(&probe, 200);
  CDlgUtil::SetSingleDialog(&probe, 201);
  host.Pump();
  EXPECT_EQ(host.Seen_(WM_CLOSE).size(), before);
  CDlgUtil::CloseSingleDialog(&probe, 200);
  CDlgUtil::CloseSingleDialog(&probe, 201);
}

TEST(ObserverActionTest, Names) {
  using namespace OrbDataStructure;
  struct Case {
    std::uint32_t value;
    const char* name;
  } cases[] = {{0, "Added"},   {1, "Modified"},    {2, "AddedOrModified"}, {3, "Removed"},
               {4, "Swapped"}, {5, "UserMessage"}, {6, "Unknown"},         {7, "Exception"},
               {0xFFFFFFFFu, "Exception"}};
  for (const Case& c : cases) {
    auto action = static_cast<ObserverAction>(c.value);
    EXPECT_EQ(ObserverActionToString(action), c.name);
    std::string narrow = c.name;
    EXPECT_EQ(ObserverActionToWString(action), std::u16string(narrow.begin(), narrow.end()));
  }
}

TEST(CompletionPortWorkersTest, ClosingThePortEndsAndJoinsTheWorkers) {
  OrbCommon::CCompletionPortWorkers set;
  set.m_port = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The workers take a copy of the handle, because Shutdown sets m_port to null while they may
  // still be waiting.
  HANDLE port = set.m_port;
  std::atomic<int> ended{0};
  for (int i = 0; i < 3; ++i)
    set.m_workers.emplace_back([&, port] {
      // The event is never signalled, so a wait times out after 20 ms and the loop goes on; once
      // the handle is closed the wait fails and the worker ends.
      while (WaitForSingleObject(port, 20) != WAIT_FAILED) {
      }
      ++ended;
    });
  set.Shutdown();
  EXPECT_EQ(ended.load(), 3);
  EXPECT_EQ(set.m_port, nullptr);
  EXPECT_TRUE(set.m_workers.empty());
  set.Shutdown();  // nothing left: no effect
}

TEST(CompletionPortWorkersTest, ShutdownFromAWorkerIsRefused) {
  OrbCommon::CCompletionPortWorkers set;
  set.m_port = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Holds the worker back until emplace_back has finished, so that Shutdown finds the calling
  // thread in the complete list and does not race with its growth.
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::errc error{};
  set.m_workers.emplace_back([&] {
    WaitForSingleObject(go, INFINITE);
    try {
      set.Shutdown();
    } catch (const std::system_error& e) {
      error = static_cast<std::errc>(e.code().value());
    }
  });
  SetEvent(go);
  // Joined by hand, since Shutdown refused to; the join also makes the worker's write to error
  // visible here. The later Shutdown thus meets a worker that is no longer joinable.
  set.m_workers.front().join();
  EXPECT_EQ(error, std::errc::resource_deadlock_would_occur);
  EXPECT_NE(set.m_port, nullptr);  // refused before anything changed
  set.Shutdown();
  CloseHandle(go);
}

class RecordingPath : public OrbCommon::IGraphicsPath {
 public:
  int Reset() override {
    steps.push_back("reset");
    return Next();
  }
  int AddArc(int x, int y, int w, int h, float start, float sweep) override {
    steps.push_back(std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h) +
                    " " + std::to_string(static_cast<int>(start)) + "+" + std::to_string(static_cast<int>(sweep)));
    return Next();
  }
  int CloseFigure() override {
    steps.push_back("close");
    return Next();
  }
  std::vector<std::string> steps;
  std::vector<int> results;  // per step, 0 when missing

 private:
  // The step is already recorded when this runs, so its result sits at steps.size() - 1; with two
  // steps recorded, results[1] is returned.
  int Next() { return steps.size() <= results.size() ? results[steps.size() - 1] : 0; }
};

// The diameter is first limited to the shorter side: 30 on a 20x12 box becomes 12. The far arcs
// start at x + w - d - 1, here 0 + 20 - 12 - 1 = 7, and likewise at -1 for y. At a diameter of 20
// the first arc keeps 20 but the other three use 21, which gives 10 + 100 - 21 - 1 = 88.
TEST(RoundRectTest, ArcsForDiameters) {
  struct Case {
    int x, y, w, h, d;
    std::vector<std::string> arcs;
  } cases[] = {
      {0, 0, 20, 12, 30, {"0,0 12x12 180+90", "7,0 12x12 270+90", "7,-1 12x12 0+90", "0,-1 12x12 90+90"}},
      {10, 5, 100, 40, 8, {"10,5 8x8 180+90", "101,5 8x8 270+90", "101,36 8x8 0+90", "10,36 8x8 90+90"}},
      {10, 5, 100, 40, 20, {"10,5 20x20 180+90", "88,5 21x21 270+90", "88,23 21x21 0+90", "10,23 21x21 90+90"}},
      {0, 0, 50, 20, 25, {"0,0 20x20 180+90", "28,0 21x21 270+90", "28,-2 21x21 0+90", "0,-2 21x21 90+90"}},
  };
  for (const Case& c : cases) {
    RecordingPath path;
    CreateRoundRectPath(path, c.x, c.y, c.w, c.h, c.d);
    std::vector<std::string> expected = {"reset"};
    expected.insert(expected.end(), c.arcs.begin(), c.arcs.end());
    expected.push_back("close");
    EXPECT_EQ(path.steps, expected) << c.w << "x" << c.h << " d" << c.d;
    EXPECT_EQ(path.lastStatus, 0);
  }
}

TEST(RoundRectTest, AFailedStepIsRecordedAndTheRestStillRuns) {
  RecordingPath path;
  // Index 0 is the reset and 1 the first arc. The zeros after the failure show that later
  // successes do not clear the recorded status.
  path.results = {0, 0, 2, 0, 0, 0};  // the second arc fails with InvalidParameter
  CreateRoundRectPath(path, 0, 0, 30, 30, 10);
  EXPECT_EQ(path.steps.size(), 6u);
  EXPECT_EQ(path.lastStatus, 2);
}

TEST(ButtonRepaintTest, InvalidatesTheWholeClientAreaWithErase) {
  TestWindows host;
  HWND button = host.Add(nullptr, u"Button");
  OrbCommon::RepaintButton(button);
  RECT update{};
  // FALSE asks without erasing, so the erase stays pending until the paint below; TRUE would send
  // it already here.
  ASSERT_TRUE(GetUpdateRect(button, &update, FALSE));
  EXPECT_EQ(update.right, 10);
  EXPECT_EQ(update.bottom, 10);
  ShowWindow(button, SW_SHOWNA);
  UpdateWindow(button);  // the erase comes with the paint
  EXPECT_EQ(host.Seen_(WM_ERASEBKGND).size(), 1u);
}

TEST(WindowLogTest, APostDroppedWithItsWindowIsALegacyLogLineOfTagUI) {
  LegacyLogCapture capture({u"UI"});
  OrbCommon::InitLog(OrbCommon::kLogToDebugger, CString());
  TestWindows host;
  HWND window = host.Add(nullptr, u"#32770");
  PostMessageW(window, 3148, 0, 0x1234);
  // Nothing pumps between the post and this call, so the message is still queued when its window
  // goes away.
  DestroyWindow(window);
  std::vector<LegacyLogCapture::Line> dropped;
  for (const auto& line : LegacyLogCapture::Take())  // the layer may have more to say (no system bus)
    if (line.message.find(u"dropped") != std::u16string::npos) dropped.push_back(line);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].tag, u"UI");
  EXPECT_NE(dropped[0].message.find(u"message 3148"), std::u16string::npos);
  EXPECT_NE(dropped[0].message.find(u"lParam 0x1234"), std::u16string::npos);
  Platform::SetUiLogSink(nullptr);
}

}  // namespace
