// Finding and posting to windows of the user's other processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include "WindowTestSupport.h"
#include "support/ChildProcess.h"

using namespace WindowTest;

namespace {

std::u16string UniqueTitle() { return u"Tavvo Kelmo Drive Launcher " + Platform::Utf8ToUtf16(std::to_string(getpid())); }

TEST(WindowDirectoryTest, TheUsersOtherProcessFindsTheWindowAndPostsInOrder) {
  Recorder recorder;
  const std::u16string title = UniqueTitle();
  HWND window = MakeWindow(nullptr, WS_POPUP, title.c_str());
  ChildProcess helper;
  ASSERT_TRUE(helper.Start({ChildProcess::Beside("WindowHelper"), "find", "Recorder", Platform::Utf16ToUtf8(title)}));
  std::string line;
  ASSERT_TRUE(helper.ReadLine(line));
  EXPECT_EQ(line, "found");
  ASSERT_TRUE(helper.ReadLine(line));
  EXPECT_EQ(line, "posted");
  ASSERT_TRUE(helper.ReadLine(line));
  EXPECT_EQ(line, "send refused");
  EXPECT_EQ(helper.Wait(), 0);
  MSG msg;
  while (recorder.Messages(1029, 1029).empty() && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  const auto seen = recorder.Messages(1027, 1029);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, 1027u);
  EXPECT_EQ(seen[0].wParam, 150u);
  EXPECT_EQ(seen[1].message, 1029u);
  DestroyWindow(window);
}

TEST(WindowDirectoryTest, AnotherUserFindsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "taking on another user's ids needs root";
  Recorder recorder;
  const std::u16string title = UniqueTitle();
  HWND window = MakeWindow(nullptr, WS_POPUP, title.c_str());
  ChildProcess helper;
  ASSERT_TRUE(helper.Start(
      {ChildProcess::Beside("WindowHelper"), "asuser", "65534", "find", "Recorder", Platform::Utf16ToUtf8(title)}));
  std::string line;
  ASSERT_TRUE(helper.ReadLine(line));
  EXPECT_EQ(line, "none");
  EXPECT_EQ(helper.Wait(), 0);
  DestroyWindow(window);
}

}  // namespace
