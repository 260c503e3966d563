// The helper's processes ending under a view: a killed web process is a
// render-process failure after which the view loads again and a new view
// of the same environment works; a killed helper is a browser-process
// failure after which the old view refuses work and a new environment
// works.
#include <signal.h>

#include "testserver/harness/SuiteServer.h"
#include "webview/helper/tests/HelperTestSupport.h"

namespace helpertest {
namespace {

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
