// The cases that show something: a message box, the main window's popups
// and balloon, and the failures left to the crash handler.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "controls/OrbCommonDlgRequest.h"
#include "NuExplorer/UnitTest/BuiltInCases.h"
#include "NuExplorer/UnitTest/DeviceDialogCall.h"
#include "NuExplorer/UnitTest/MainWindowCalls.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Window.h"
#include "Platform/Window/MessageBox.h"
#include "Platform/Window/tests/PumpUntil.h"
#include "Platform/Window/tests/WindowTestSupport.h"

namespace {

std::string Utf8(const std::u16string& text) { return ToUtf8Text(text); }
std::string Utf8(const CString& text) { return ToUtf8Text(std::u16string(text.GetString())); }

class WithMainWindow : public ::testing::Test {
 protected:
  // The calls are global and the tests' lambdas refer to local variables, so they must be cleared
  // before another test can reach them.
  void TearDown() override { UnitTest::SetMainWindowCalls({}); }
};

TEST(WindowCases, HelloWorldShowsItsBoxAndAnswersOk) {
  // Empties the record first, so that boxes shown by earlier tests are not counted.
  Platform::Headless::TakeMessageBoxes();
  EXPECT_EQ(Utf8(UnitTest::HelloWorldCase()), "OK");
  const auto boxes = Platform::Headless::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Utf8(boxes[0].text), "헬로우 월드");
  EXPECT_EQ(boxes[0].type, MB_OK);
}

TEST_F(WithMainWindow, PopupsReachTheMainWindowAsTenSingleKindRequests) {
  WindowTest::Recorder recorder;
  const HWND window = WindowTest::MakeWindow();
  UnitTest::MainWindowCalls calls;
  // Only the window is set here; the other calls stay empty, as the popups need just a handle to
  // send to.
  calls.window = window;
  UnitTest::SetMainWindowCalls(calls);
  EXPECT_EQ(Utf8(UnitTest::PopupMessageBoxCase()), "Test Done");
  // The requests are recorded only as messages are pumped, so the test pumps until all ten have
  // arrived.
  ASSERT_TRUE(WindowTest::PumpUntil([&] { return recorder.Messages(WM_ORB_COMMON_DLG_REQUEST, WM_ORB_COMMON_DLG_REQUEST).size() == 10; }));
  for (const auto& seen : recorder.Messages(WM_ORB_COMMON_DLG_REQUEST, WM_ORB_COMMON_DLG_REQUEST)) {
    // The message carries a bare pointer whose ownership passes to the receiver. The recorder does
    // not free it, so the test takes over each request exactly once here.
    std::unique_ptr<OrbCommonDlgRequest> request(reinterpret_cast<OrbCommonDlgRequest*>(seen.wParam));
    EXPECT_EQ(Utf8(request->Message), "일시적 오류가 발생했습니다.\r\n잠시 후 다시 이용해 주세요");
    EXPECT_EQ(request->Type, 1);
    EXPECT_EQ(request->Width, 380);
    EXPECT_EQ(Utf8(request->IconPath), "image/common_ico_error.png");
    EXPECT_EQ(request->SingleDialogId, 15);
    EXPECT_EQ(request->UseSingleDialog, 1);
    EXPECT_EQ(request->Modeless, 1);
  }
  DestroyWindow(window);
}

TEST_F(WithMainWindow, TheBalloonGoesThroughTheMainWindow) {
  std::vector<std::string> shown;
  UnitTest::MainWindowCalls calls;
  calls.showInfoBalloon = [&](const CString& text) { shown.push_back(Utf8(text)); };
  UnitTest::SetMainWindowCalls(calls);
  EXPECT_EQ(Utf8(UnitTest::BalloonCase()), "Test Done");
  EXPECT_EQ(shown, std::vector<std::string>{"일시적 오류가 발생했습니다.\r\n잠시 후 다시 이용해 주세요"});
  // Without a main window there is nothing to show it and nothing fails.
  UnitTest::SetMainWindowCalls({});
  EXPECT_EQ(Utf8(UnitTest::BalloonCase()), "Test Done");
}

TEST_F(WithMainWindow, TheMainThreadFailuresAreHandedToTheWindow) {
  int handed = 0;
  UnitTest::MainWindowCalls calls;
  // The function handed over is deliberately not run, since it would bring down the test program;
  // counting it and answering true is enough for the case to finish.
  calls.test = [&](std::function<void()>) {
    ++handed;
    return true;
  };
  UnitTest::SetMainWindowCalls(calls);
  EXPECT_EQ(Utf8(UnitTest::CrashOnMainThreadCase()), "Test Done");
  EXPECT_EQ(Utf8(UnitTest::StackOverflowOnMainThreadCase()), "Test Done");
  EXPECT_EQ(handed, 2);
}

TEST(DeviceDialogCase, OpensTheDialogOverZeroToFiveLogins) {
  std::vector<int> opened;
  UnitTest::SetDeviceDialogCall([&](int logins) { opened.push_back(logins); });
  EXPECT_EQ(Utf8(UnitTest::DeviceDialogCase()), "Test Done");
  // Cleared before the checks, because the lambda refers to the local list; it also sets up the
  // last call, which must succeed with no dialog registered.
  UnitTest::SetDeviceDialogCall({});
  EXPECT_EQ(opened, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  // A program without the dialog opens nothing.
  EXPECT_EQ(Utf8(UnitTest::DeviceDialogCase()), "Test Done");
}

using WindowCasesDeathTest = ::testing::Test;

// (The stack overflow is left out: the sanitizer builds catch it themselves.)
TEST_F(WindowCasesDeathTest, TheThreadCrashEndsTheProgram) {
  // This style runs the test again in a fresh process instead of continuing in a forked copy,
  // which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child has to die by SIGABRT itself; ending with an ordinary exit status does not pass.
  EXPECT_EXIT(UnitTest::CrashOnStdThreadCase(), testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
