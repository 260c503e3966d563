/*
 * Checks requests that open web pages, log a click or hide the tray home. The fixture registers
 * its own browser for http and https in a private XDG profile and replaces the shell spawner, so a
 * launch is recorded as an argument list instead of being run. Started then hands the recorded
 * launches to the test and empties the list.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuExplorer/UIRequests/tests/UIRequestFixture.h"
#include "OrbLog/tests/Capture.h"
#include "Platform/Shell/ShellExecute.h"

namespace {

using namespace uirequest_test;
namespace fs = std::filesystem;

// The desktop's web browser a recorded program of a private XDG profile.
class WindowRequests : public UIRequests {
 protected:
  void SetUp() override {
    UIRequests::SetUp();
    ProgramLogLines::Get().Clear();
    const fs::path data = m_xdg.File("data"), config = m_xdg.File("config");
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    std::ofstream(data / "kd-browser") << "#!/bin/sh\n";
    fs::permissions(data / "kd-browser", fs::perms::owner_all);
    // %u is the desktop entry's field code for the URL, so the opened address becomes the last
    // argument.
    std::ofstream(data / "applications" / "kd-browser.desktop")
        << "[Desktop Entry]\nName=Browser\nExec=" << (data / "kd-browser").string() << " %u\n";
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=kd-browser.desktop;\nx-scheme-handler/https=kd-browser.desktop;\n";
    m_data.emplace("XDG_DATA_HOME", data.c_str());
    m_config.emplace("XDG_CONFIG_HOME", config.c_str());
    // Returning true reports a successful start although no process runs. The lambda captures
    // this, so TearDown must remove it before the fixture is destroyed.
    Platform::SetShellSpawner([this](const std::vector<std::string>& argv) {
      std::lock_guard<std::mutex> lock(m_lock);
      m_started.push_back(argv);
      return true;
    });
  }
  void TearDown() override {
    Platform::SetShellSpawner(nullptr);
    m_config.reset();
    m_data.reset();
    UIRequests::TearDown();
  }
  std::vector<std::vector<std::string>> Started() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Taking the list empties it, so the next case sees its own launches only.
    return std::exchange(m_started, {});
  }

  testsupport::TempDir m_xdg{"kd-uireq-xdg"};
  std::optional<testsupport::ScopedEnv> m_data, m_config;
  std::mutex m_lock;
  std::vector<std::vector<std::string>> m_started;
};

TEST_F(WindowRequests, TheTrashAndContactPagesOpenInTheBrowserWithoutASession) {
  const auto& mode = NuUtility::KelmoDriveServerMode::GetInstance();
  const struct {
    const char* action;
    CString url;
  } cases[] = {{"gotoRecycle", mode.GetTrashLandingUrl()}, {"gotoContact", mode.GetPersonalInfoSettingsUrl()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // For gotoRecycle this sends {"action":"gotoRecycle"}; the empty result means the main window
    // got no message.
    EXPECT_TRUE(Through({std::string(R"({"action":")") + c.action + R"("})"}).empty());
    const auto started = Started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].back(), Platform::Utf16ToUtf8(c.url.View()));
  }
}

TEST_F(WindowRequests, TheFailureWindowIsLoggedAndTheTrayHomeHiddenOnTheMainWindowsThread) {
  EXPECT_TRUE(Through({R"({"action":"openFailDialog"})"}).empty());
  // SetUp cleared the log lines, so the count covers this test alone.
  EXPECT_EQ(ProgramLogLines::Get().Count("INFO UI: View SyncFailed clicked"), 1);
  const std::vector<Received> got = Through({R"({"action":"hideTrayDialog"})"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, WM_NCM_RUN_ON_UI_THREAD);
}

}  // namespace
