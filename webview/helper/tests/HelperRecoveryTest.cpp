// The helper's processes ending under a view: a killed web process is a
// render-process failure after which the view loads again and a new view
// of the same environment works; a killed helper is a browser-process
// failure after which the old view refuses work and a new environment
// works.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "testserver/harness/SuiteServer.h"
#include "webview/helper/tests/HelperTestSupport.h"

namespace helpertest {
namespace {

// The parent of a process, from /proc.
pid_t ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  char state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// The processes below this one whose name starts with `name`.
std::vector<pid_t> Descendants(const std::string& name) {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string command;
    std::getline(comm, command);
    if (command.rfind(name, 0) != 0) continue;
    for (pid_t up = ParentOf(pid); up > 1; up = ParentOf(up)) {
      if (up == ::getpid()) {
        out.push_back(pid);
        break;
      }
    }
  }
  ::closedir(proc);
  return out;
}

class HelperRecoveryTest : public DesktopSuite<tstest::SuiteServer<>> {
 protected:
  static std::string Page() { return s_server->AuthOrigin("auth") + "/login/device/mFail"; }
};

TEST_F(HelperRecoveryTest, AKilledWebProcessFailsTheRenderProcessAndTheViewLoadsAgain) {
  View view;
  ASSERT_TRUE(view.webView);
  ASSERT_TRUE(view.Go(Page()).isSuccess);
  const auto web = Descendants("WebKitWebProces");
  ASSERT_FALSE(web.empty());
  for (pid_t pid : web) ::kill(pid, SIGKILL);
  ASSERT_TRUE(PumpUntil([&] { return !view.failures.empty(); }));
  EXPECT_EQ(view.failures[0].kind, PW::ProcessFailedKind::RenderProcessExited);

  EXPECT_TRUE(view.Go(Page()).isSuccess);
  view.Attach(nullptr);
  ASSERT_TRUE(view.webView);
  EXPECT_TRUE(view.Go(Page()).isSuccess);
}

TEST_F(HelperRecoveryTest, AKilledHelperFailsTheBrowserProcessAndANewEnvironmentWorks) {
  View first;
  ASSERT_TRUE(first.webView);
  ASSERT_TRUE(first.Go(Page()).isSuccess);
  const auto helpers = Descendants("KelmoWebViewHel");
  ASSERT_EQ(helpers.size(), 1u);
  ::kill(helpers[0], SIGKILL);
  ASSERT_TRUE(PumpUntil([&] { return !first.failures.empty(); }));
  EXPECT_EQ(first.failures[0].kind, PW::ProcessFailedKind::BrowserProcessExited);
  EXPECT_EQ(first.webView->Navigate(W(Page())), E_FAIL);
  bool answered = false;
  EXPECT_NE(first.environment->CreateController(nullptr, {}, [&](HRESULT, std::shared_ptr<PW::Controller>) {
    answered = true;
  }), S_OK);
  EXPECT_FALSE(answered);

  View second;
  ASSERT_TRUE(second.webView);
  EXPECT_TRUE(second.Go(Page()).isSuccess);
  EXPECT_EQ(Descendants("KelmoWebViewHel").size(), 1u);
}

}  // namespace
}  // namespace helpertest
