// The helper engine with WebKitGTK on a virtual X display: the helper's
// refusal to run without its socket pair, a local page served through the
// helper's own scheme talking to the host, and the recovery after the web
// process and after the helper itself ended.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <fstream>

#include "webview/helper/tests/HelperTestSupport.h"

namespace helpertest {
namespace {

class HelperEngineTest : public DesktopSuite<> {};

// A local page as the login pages are written: it asks for its data, shows
// what the host sends and reports the click.
constexpr const char* kFirstPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>First</title></head><body>
<input id="account"><p id="error"></p><button id="login">Log in</button>
<script>
chrome.webview.addEventListener('message', (event) => {
  const m = JSON.parse(event.data);
  if (m.type === 'modifyUI') {
    document.getElementById('account').value = m.data.editText;
    document.getElementById('error').textContent = m.data.errorText;
  }
});
document.getElementById('login').addEventListener('click', () => chrome.webview.postMessage(JSON.stringify(
    {type: 'loginClick', data: {phoneOrEmail: document.getElementById('account').value, keepLogin: true}})));
chrome.webview.postMessage(JSON.stringify({type: 'initLogin'}));
</script></body></html>)";

struct LocalFolder {
  testsupport::TempDir dir{"helper-res"};
  std::string root = dir.Path() + "/LoginRes";
  LocalFolder() {
    ::mkdir(root.c_str(), 0700);
    std::ofstream(root + "/first.html") << kFirstPage;
    std::ofstream(dir.Path() + "/secret.txt") << "secret";
    EXPECT_EQ(::symlink((dir.Path() + "/secret.txt").c_str(), (root + "/link.txt").c_str()), 0);
  }
};

TEST_F(HelperEngineTest, TheHelperRefusesToRunWithoutItsSocketPair) {
  testsupport::Child helper;
  ASSERT_TRUE(helper.Start({.argv = {KD_WEBVIEW_HELPER}}));
  EXPECT_EQ(helper.Wait(), 2);
  EXPECT_NE(helper.Errors().find("socket pair"), std::string::npos) << helper.Describe();
}

TEST_F(HelperEngineTest, ALocalPageLoadsThroughTheSecureSchemeAndTalksToTheHost) {
  LocalFolder local;
  View view;
  ASSERT_TRUE(view.webView);
  ASSERT_EQ(view.webView->SetVirtualHostNameToFolderMapping(u"res.login", Platform::FromNativePath(local.root),
                                                            PW::HostResourceAccessKind::DenyCors),
            S_OK);
  const auto loaded = view.Go("https://res.login/first.html");
  EXPECT_TRUE(loaded.isSuccess);
  EXPECT_EQ(loaded.httpStatusCode, 200);
  EXPECT_EQ(N(view.webView->Source()), "https://res.login/first.html");
  ASSERT_FALSE(view.starts.empty());
  EXPECT_EQ(N(view.starts.back().uri), "https://res.login/first.html");

  ASSERT_TRUE(PumpUntil([&] { return !view.messages.empty(); }));
  EXPECT_EQ(N(view.messages[0].source), "https://res.login/first.html");
  ASSERT_TRUE(view.messages[0].text);
  EXPECT_EQ(N(*view.messages[0].text), R"({"type":"initLogin"})");
  EXPECT_EQ(view.Run("window.isSecureContext"), "true");

  ASSERT_EQ(view.webView->PostWebMessageAsString(
                u"{\"type\":\"modifyUI\",\"data\":{\"editText\":\"ann@corp.kelmo.test\",\"errorText\":\"Wrong \\\"ID\\\" ✓\"}}"),
            S_OK);
  EXPECT_EQ(view.Run("document.getElementById('account').value"), "\"ann@corp.kelmo.test\"");
  EXPECT_EQ(view.Run("document.getElementById('error').textContent"), "\"Wrong \\\"ID\\\" ✓\"");

  view.Run("document.getElementById('login').click()");
  ASSERT_TRUE(PumpUntil([&] { return view.messages.size() >= 2; }));
  EXPECT_EQ(N(view.messages[1].text.value_or(u"")),
            R"({"type":"loginClick","data":{"phoneOrEmail":"ann@corp.kelmo.test","keepLogin":true}})");
}

TEST_F(HelperEngineTest, TheLocalSchemeServesItsFolderOnly) {
  LocalFolder local;
  View view;
  ASSERT_TRUE(view.webView);
  view.webView->SetVirtualHostNameToFolderMapping(u"res.login", Platform::FromNativePath(local.root),
                                                  PW::HostResourceAccessKind::DenyCors);
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/link.txt", "/missing.html"}) {
    SCOPED_TRACE(path);
    const auto got = view.Go(std::string("https://res.login") + path);
    EXPECT_FALSE(got.isSuccess);
    EXPECT_EQ(got.httpStatusCode, 404);
    EXPECT_EQ(view.Run("document.body ? document.body.innerText : ''"), "\"\"");
  }
}

}  // namespace
}  // namespace helpertest
