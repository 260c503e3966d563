// The terms dialogs over the headless browser: the cookies reach the
// browser's jar, navigations inside the page stay, the return address
// ends with 1 and any other with 2; the browser's language and arguments;
// the test server's agreement pages, signed in with the copied cookie,
// passing through their steps to the return address.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "controls/OrbTheme.h"
#include "controls/tests/Scripted.h"
#include "NuCommon/ApplicationIni.h"
#include "NuExplorer/Dialogs/Terms/JrAgreeDlg.h"
#include "NuExplorer/Dialogs/Terms/TermDlg.h"
#include "OrbCommon/Registry.h"
#include "OrbCommon/SystemFolders.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Window/tests/PumpUntil.h"
#include "testsupport/ScopedEnv.h"
#include "testserver/harness/TestServerHarness.h"
#include "testsupport/TempDir.h"

namespace {

namespace PW = Platform::WebView;

// Private folders, a private machine registry and hosts below .localhost
// (nothing listens there: every fetch is refused at once).
class TermsEnvironment : public ::testing::Environment {
 public:
  // The order matters: the folders and variables come first, then the cached folder paths are
  // dropped, and only then is the ini path asked for, so that it lies below the temporary root.
  void SetUp() override {
    for (const char* sub : {"data", "config", "machine"}) ::mkdir(m_root.File(sub).c_str(), 0700);
    ::setenv("XDG_DATA_HOME", m_root.File("data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", m_root.File("config").c_str(), 1);
    ::setenv("KELMODRIVE_MACHINE_REGISTRY", m_root.File("machine").c_str(), 1);
    OrbCommon::Details::ResetSpecialFolderCaches();
    std::string ini;
    // The program's path is a Windows one and must become a native path before the stream can open
    // it.
    Platform::ToNativePath(std::u16string(NuUtility::GetApplicationIniPath().View()), ini);
    std::filesystem::create_directories(std::filesystem::path(ini).parent_path());
    std::ofstream(ini) << "[HOSTS]\nQUILLET_IDENTITY=nid.quillet.localhost:9\nQUILLET_WEB=www.quillet.localhost:9\n"
                          "SIGN_IN_COOKIE_DOMAIN=.quillet.localhost\n";
  }

 private:
  testsupport::TempDir m_root{"kd-terms"};
};
// googletest owns the environment and deletes it after the run. Registering it during static
// initialization puts it in place before the tests start.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new TermsEnvironment);

using Dialog = ctest::Scripted<CJrAgreeDlg>;

// Runs the dialog; `inside` runs once its browser exists. Its end code.
INT_PTR RunWithBrowser(Dialog& dialog, std::function<void(Dialog&)> inside) {
  // The browser arrives through callbacks, so messages are pumped until the controller step has
  // set it.
  dialog.script = [inside](Dialog& d) {
    if (!WindowTest::PumpUntil([&] { return d.m_spWebView != nullptr; })) {
      ADD_FAILURE() << "no browser";
      // No test expects -7, so a dialog without a browser also fails the caller's check of the
      // result.
      d.EndDialog(-7);
      return;
    }
    inside(d);
  };
  return dialog.DoModal();
}

// The first cookie carries every attribute of the text and the second none, so the second shows
// the defaults.
TEST(TermsPageDlg, TheCookiesReachTheBrowsersJar) {
  const char* text = "NID_AUT=abc; path=/; HttpOnly; Secure; Expires=1893456000; NID_SES=xyz";
  Dialog dialog;
  // Set before the dialog runs, because the text is read once, when the controller is ready.
  dialog.m_pCookie = text;
  std::vector<PW::WebCookie> jar;
  const INT_PTR result = RunWithBrowser(dialog, [&](Dialog& d) {
    bool done = false;
    // The jar answers through a callback that writes to these locals, so the script pumps until it
    // has run and only then ends the dialog.
    d.m_spWebView->GetCookieManager()->GetCookies(u"", [&](HRESULT, std::vector<PW::WebCookie> cookies) {
      jar = std::move(cookies);
      done = true;
    });
    EXPECT_TRUE(WindowTest::PumpUntil([&] { return done; }));
    d.EndDialog(IDCANCEL);
  });
  EXPECT_EQ(result, IDCANCEL);
  ASSERT_EQ(jar.size(), 2u);
  // Sorting by name makes the checks independent of the jar's order: NID_AUT comes before NID_SES.
  std::sort(jar.begin(), jar.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  EXPECT_EQ(jar[0].name, u"NID_AUT");
  // The text names no domain, so the one from the ini file is filled in.
  EXPECT_EQ(jar[0].domain, u".quillet.localhost");
  EXPECT_TRUE(jar[0].isHttpOnly && jar[0].isSecure);
  EXPECT_EQ(jar[0].expires, 1893456000.0);
  EXPECT_EQ(jar[1].name, u"NID_SES");
  EXPECT_EQ(jar[1].domain, u".quillet.localhost");
  EXPECT_FALSE(jar[1].isHttpOnly || jar[1].isSecure);
  EXPECT_TRUE(jar[1].isSession());
}

// The second address is longer than the return address but starts with it, which is enough for
// agreement. The third matches neither address and counts as leaving.
TEST(TermsPageDlg, OnlyLeavingThePageEndsTheDialog) {
  struct Case {
    std::u16string address;
    INT_PTR result;  // -3: still open
  } cases[] = {
      {u"https://nid.quillet.localhost:9/user2/help/commonTermAgree?step=2", -3},
      {u"https://www.quillet.localhost:9/agreement/terms/rurl?type=popup&ok=1", 1},
      {u"https://www.elsewhere.localhost/", 2},
  };
  for (const Case& c : cases) {
    Dialog dialog;
    const INT_PTR result = RunWithBrowser(dialog, [&](Dialog& d) {
      // Filled in by hand and given straight to the handler, so the browser need not load these
      // addresses.
      PW::NavigationStartingArgs arguments;
      arguments.uri = c.address;
      d.OnNavigationStarting(arguments);
      // The handler only posts its message, so the queue must be emptied before the flag can tell
      // whether the dialog has ended.
      ctest::Pump();
      // The dialog itself ends with 1 or 2, so -3 can only come from here and means that the
      // address kept it open.
      if (d.m_nFlags & WF_CONTINUEMODAL) d.EndDialog(-3);
    });
    EXPECT_EQ(result, c.result) << Platform::Utf16ToUtf8(c.address);
  }
}

// Runs the agreement against the test server. With the seeded cookie the first page leads to step
// 2 and on to the return address, giving result 1 after two requests. With another value the
// dialog stays on the first page, giving -3 after one request.
TEST(TermsPageDlg, TheServersAgreementPassesItsStepsToTheReturnAddress) {
  tstest::TestServer server;
  // Makes the test server's certificate authority the trusted one for the length of this test, as
  // the addresses are https.
  testsupport::ScopedEnv trust("SSL_CERT_FILE", server.CaFile().c_str());
  std::string ini;
  Platform::ToNativePath(std::u16string(NuUtility::GetApplicationIniPath().View()), ini);
  const std::string port = std::to_string(server.StoragePort());
  // Replaces the ini file written in SetUp, so the dialogs built below go to the server's port and
  // not to port 9. The file stays this way for tests that run later.
  std::ofstream(ini) << "[HOSTS]\nQUILLET_IDENTITY=nid.quillet.localhost:" << port
                     << "\nQUILLET_WEB=www.quillet.localhost:" << port << "\nSIGN_IN_COOKIE_DOMAIN=.quillet.localhost\n";
  struct Case {
    const char* cookie;
    INT_PTR result;  // -3: still open, on the page that refused it
    std::size_t agreementRequests;
  } cases[] = {{"NID_SES=xyz", 1, 2}, {"NID_SES=other", -3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookie);
    // The second case expects one agreement request although the first made two, so the counts
    // rely on each seeding to start a new request log.
    server.Control("POST", "/control/storage/seed", tstest::json{{"cookie", "NID_SES=xyz"}});
    Dialog dialog;
    dialog.m_pCookie = c.cookie;
    const INT_PTR result = RunWithBrowser(dialog, [&](Dialog& d) {
      // Ended at the return address, or a page of the agreement shown.
      WindowTest::PumpUntil(
          [&] {
            // Waits for either outcome, since a refused cookie never brings the dialog to its end.
            return !(d.m_nFlags & WF_CONTINUEMODAL) ||
                   d.m_spWebView->Source().find(u"/user2/help/commonTermAgree") != std::u16string::npos;
          },
          60000);
      if (d.m_nFlags & WF_CONTINUEMODAL) d.EndDialog(-3);
    });
    EXPECT_EQ(result, c.result);
    // The steps as the server saw them: the first as the dialog asked,
    // the second on its own address; each with the copied cookie.
    std::vector<std::string> queries;
    for (const tstest::json& entry : server.Control("GET", "/control/storage/requests")) {
      // The log holds the other requests of the run too, so just the agreement's steps are kept,
      // in the order they came.
      if (entry["path"] != "/user2/help/commonTermAgree") continue;
      queries.push_back(entry["query"]);
      EXPECT_EQ(entry["host"], "service");
      EXPECT_NE(entry.dump().find(c.cookie), std::string::npos) << "the cookie sent";
    }
    ASSERT_EQ(queries.size(), c.agreementRequests);
    // rfind from position 0 can match only at the start, so this is a prefix test. It stops after
    // the port; the rest of the encoded return address follows.
    EXPECT_EQ(queries[0].rfind("cpcd=280&termcd=76&rurl=https%3A%2F%2Fwww.quillet.localhost%3A" + port, 0), 0u)
        << queries[0];
    // Step 2 puts its own parameter before the first query. Its path is unchanged, so the address
    // still starts with the dialog's prefix and keeps it open.
    if (queries.size() > 1) EXPECT_EQ(queries[1], "step=2&" + queries[0]);
  }
}

TEST(TermsPageDlg, TheBrowserGetsTheLanguageAndTheRegistrysArguments) {
  PW::EnvironmentOptions seen;
  // The maker records the options in place of starting a browser, which lets the test see what the
  // dialog asked for.
  PW::SetEnvironmentMaker([&](const std::u16string&, const PW::EnvironmentOptions& options,
                              std::function<void(HRESULT, std::shared_ptr<PW::Environment>)> done) {
    seen = options;
    // The failure comes through the callback while the call itself returns S_OK, so it is handled
    // as a failed completion and not as a failed start.
    done(E_FAIL, nullptr);
    return S_OK;
  });
  struct Case {
    std::optional<CString> value;
    std::u16string arguments;
  } cases[] = {{std::nullopt, u"--disable-gpu"}, {CString(u"--lang=x --disable-gpu-compositing"),
                                                  u"--lang=x --disable-gpu-compositing"}, {CString(u""), u""}};
  // The order of the cases matters: the missing value is checked before anything is written, and
  // each written value stays for what follows.
  for (const Case& c : cases) {
    if (c.value)
      ASSERT_TRUE(OrbCommon::RegWriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tavvo Cloud\\Quillet",
                                            u"additional_browser_arguments", *c.value));
    EXPECT_EQ(TermsPageDlg::GetAdditionalBrowserArguments(), c.arguments);
  }
  // The environment fails: the dialog closes with 2 after saying so.
  ctest::Scripted<CTermDlg> dialog;
  dialog.script = [](ctest::Scripted<CTermDlg>&) {};
  // The failure posts WM_CLOSE, which WindowProc turns into 2.
  EXPECT_EQ(dialog.DoModal(), 2);
  // Makes the same choice as the dialog, so the test holds in either language.
  const std::u16string expected = GetThemeInfo().GetLanguage() == ExplorerLanguage::Korean ? u"ko-kr" : u"en-us";
  EXPECT_EQ(seen.language, expected);
  // The empty value written by the last case is still in the registry and reaches the browser as
  // it is, without the "--disable-gpu" default.
  EXPECT_EQ(seen.additionalBrowserArguments, u"");
  // The maker refers to a local of this test, so it must be taken out before the test returns.
  PW::SetEnvironmentMaker(nullptr);
}

}  // namespace
