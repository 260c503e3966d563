// The plug-in driving the real launcher's installer window in install mode.
#include "nsisplugin/tests/PluginFixture.h"

namespace {

using namespace nsisplugin_test;

TEST_F(PluginTest, TheLaunchersWindowShowsWhatTheSetupSends) {
  const std::string record = m_dir.File("utility-record");
  testsupport::Child launcher;
  std::vector<std::string> env = Environment();
  env.insert(env.end(), {"HOME=" + m_dir.Path(), "KD_UTILITY_RECORD=" + record});
  // The setup's calls start only after the launcher has printed this line, which may still be
  // before its window exists.
  ASSERT_TRUE(launcher.Start({.argv = {KD_LAUNCHER_EXE, "install"}, .env = env, .readyText = "[update]Processing install..."}))
      << launcher.Describe();
  // The window may come up while the first messages are tried.
  const HostRun run = Host({"push", "42", "call", "SetProgress", "call", "ShowError", "call", "InstallCBFS", "call",
                            "CloseProgressDlg"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Nothing here stops the launcher: it has to end by itself, with code 0, after the close
  // message.
  EXPECT_EQ(launcher.Wait(60s), 0) << launcher.Describe();
  // Count compares whole entries, so tries that failed before the window came up do not count;
  // exactly one success means that no message was sent again after arriving.
  EXPECT_EQ(Count("Sent message: WM_SET_PROGRESS, wParam: 42, lParam: 0 to InstallDlg success\r\n\r\n\r\n"), 1)
      << LogText();
  for (const char* name : {"WM_SHOW_ERROR, wParam: 4", "WM_INSTALL_CBFS, wParam: 0", "WM_CLOSE_INSTALL_DLG, wParam: 0"})
    EXPECT_EQ(Count(std::string("Sent message: ") + name + ", lParam: 0 to InstallDlg success\r\n\r\n\r\n"), 1)
        << name << "\n" << LogText();
  const std::string log = launcher.Errors();
  EXPECT_NE(log.find("IDS_INSTALL_ERROR: ERROR_MSG_INSTALL_FAILED"), std::string::npos) << launcher.Describe();
  EXPECT_NE(log.find("[update]cbfs install successfully"), std::string::npos) << launcher.Describe();
  // The record file shows that the launcher ran its helper with this option, beyond logging a
  // success.
  EXPECT_NE(testsupport::ReadFile(record).find(" --cbfs-install\n"), std::string::npos);
}

}  // namespace
