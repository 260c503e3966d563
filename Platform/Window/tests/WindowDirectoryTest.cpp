// Finding and posting to windows of the user's other processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include "WindowTestSupport.h"
#include "testsupport/Child.h"
#include "testsupport/Privileged.h"

using namespace WindowTest;

namespace {

// Keeps the path up to and including its last slash and adds the helper's name, so the helper is
// looked for beside the test program.
std::string Helper() { return testsupport::SelfExe().substr(0, testsupport::SelfExe().rfind('/') + 1) + "WindowHelper"; }

// The process id keeps tests running at the same time from finding each other's windows.
std::u16string UniqueTitle() { return u"Tavvo Kelmo Drive Launcher " + Platform::Utf8ToUtf16(std::to_string(getpid())); }

TEST(WindowDirectoryTest, TheUsersOtherProcessFindsTheWindowAndPostsInOrder) {
  Recorder recorder;
  const std::u16string title = UniqueTitle();
  HWND window = MakeWindow(nullptr, WS_POPUP, title.c_str());
  testsupport::Child helper;
  ASSERT_TRUE(helper.Start({.argv = {Helper(), "find", "Recorder", Platform::Utf16ToUtf8(title)}}))
      << helper.Describe();
  // This thread runs no messages until the helper has ended, so the helper's posts cannot depend
  // on the receiver taking them.
  EXPECT_EQ(helper.Wait(), 0) << helper.Describe();
  EXPECT_EQ(helper.Output(), "found\nposted\nsend refused\n");
  MSG msg;
  while (recorder.Messages(1029, 1029).empty() && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  // The range spans 1027 to 1029, so the count of two also proves that no 1028 arrived.
  const auto seen = recorder.Messages(1027, 1029);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, 1027u);
  EXPECT_EQ(seen[0].wParam, 150u);
  EXPECT_EQ(seen[1].message, 1029u);
  DestroyWindow(window);
}

TEST(WindowDirectoryTest, AnotherUserFindsNothing) {
  if (geteuid() != 0) KD_SKIP_UNPRIVILEGED("taking on another user's ids needs root");
  Recorder recorder;
  const std::u16string title = UniqueTitle();
  HWND window = MakeWindow(nullptr, WS_POPUP, title.c_str());
  testsupport::Child helper;
  ASSERT_TRUE(helper.Start({.argv = {Helper(), "find", "Recorder", Platform::Utf16ToUtf8(title)},
                            .user = testsupport::kOtherUser}))
      << helper.Describe();
  EXPECT_EQ(helper.Wait(), 0) << helper.Describe();
  // The class and title are the ones the window really has, so the other user id alone accounts
  // for the miss.
  EXPECT_EQ(helper.Output(), "none\n");
  DestroyWindow(window);
}

}  // namespace
