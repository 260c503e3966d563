// The login transfer code and the pages opened in the default browser
// through the transfer address; the browser's start is captured.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "OrbCommon/UrlText.h"
#include "OrbLibrary/Source/OrbLog/tests/Capture.h"
#include "Platform/Shell/ShellExecute.h"
#include "Platform/Win32/Error.h"
#include "security/Base64.h"

namespace {

using tstest::json;
namespace fs = std::filesystem;

// Fixture for the sign-in transfer tests: a fake browser is registered as the default handler, and
// a spawner records each argument list in place of starting a process. Tests then read the opened
// address back through Started() and take it apart with Redirect().
class WebPages : public DriveOps {
 protected:
  void SetUp() override {
    Start(json::parse(R"({"myDrive":[{"name":"a.txt","content":"a"}],
        "sharedFolders":[{"name":"Team","sharedFolderId":"sf-team","children":[{"name":"t.txt","content":"t"}]}]})"));
    InstallBrowser();
    // The lambda records the arguments before it looks at m_failStart, so a start that fails is
    // still counted and its address can be examined. m_lock guards m_started here and in
    // Started().
    Platform::SetShellSpawner([this](const std::vector<std::string>& argv) {
      std::lock_guard<std::mutex> lock(m_lock);
      m_started.push_back(argv);
      // This code has the value 2, which the failing-start test expects to find in the log text.
      if (m_failStart) SetLastError(ERROR_FILE_NOT_FOUND);
      return !m_failStart;
    });
  }
  void TearDown() override {
    // The spawner holds a pointer to this fixture, so it is taken out before the rest of the
    // teardown.
    Platform::SetShellSpawner(nullptr);
    DriveOps::TearDown();
  }
  // The user's default http handler: a program file of the test's own.
  void InstallBrowser() {
    // Both variables must be set by now, since a path cannot be built from a null pointer; SetUp
    // therefore calls this after Start.
    const fs::path config = std::getenv("XDG_CONFIG_HOME");
    const fs::path data = std::getenv("XDG_DATA_HOME");
    m_browser = data / "kd-browser";
    std::ofstream(m_browser) << "#!/bin/sh\n";
    // A newly written file has no execute permission; owner_all adds it, so the file can pass for
    // a program.
    fs::permissions(m_browser, fs::perms::owner_all);
    fs::create_directories(data / "applications");
    // The %u field is replaced by the address, which is why the recorded call has two elements:
    // the program path and the address.
    std::ofstream(data / "applications" / "kd-browser.desktop")
        << "[Desktop Entry]\nName=Browser\nExec=" << m_browser.string() << " %u\n";
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/http=kd-browser.desktop;\n";
  }
  std::vector<std::vector<std::string>> Started() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_started;
  }
  // The page the transfer address redirects to.
  static std::string Redirect(const std::string& address) {
    const std::string key = "redirectUrl=";
    const size_t at = address.find(key);
    if (at == std::string::npos) return "<none>";
    std::string value = address.substr(at + key.size());
    value = value.substr(0, value.find('&'));
    const CString decoded = OrbCommon::UrlDecode(CString(Platform::Utf8ToUtf16(value).c_str()));
    return OrbCommon::Base64DecodeText(CStringA(Platform::Utf16ToUtf8(decoded.View()).c_str())).GetString();
  }
  std::string AuthOrigin() const {
    return "https://jp1-auth.kelmo.localhost:" + std::to_string(s_server->ApiPort());
  }

  std::mutex m_lock;
  std::vector<std::vector<std::string>> m_started;
  bool m_failStart = false;
  fs::path m_browser;
};

TEST_F(WebPages, TheCodeIsTakenOnlyFromASuccessReply) {
  const CString code = m_manager->GetLoginTransferCode();
  // The failing-start test cuts the code out of an address by this same length of 32.
  EXPECT_EQ(code.GetLength(), 32);
  const json log = Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/a/login/transfer/getCode");
  EXPECT_EQ(log[0]["query"], "service=drive&clientMode=mount");
  EXPECT_EQ(log[0]["headers"]["Host"], "jp1-auth.kelmo.localhost:" + std::to_string(s_server->ApiPort()));

  // Each body spoils one condition and keeps the others: empty data, return code "0" instead of
  // "00", the message in lower case, and a numeric return code instead of a string. All arrive
  // with HTTP status 200, so the refusal comes from the body alone.
  struct Case {
    const char* body;
  } cases[] = {{R"({"returnMessage":"SUCCESS","returnCode":"00","data":""})"},
               {R"({"returnMessage":"SUCCESS","returnCode":"0","data":"c0de"})"},
               {R"({"returnMessage":"success","returnCode":"00","data":"c0de"})"},
               {R"({"returnMessage":"SUCCESS","returnCode":0,"data":"c0de"})"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ReplyOnce("/a/login/transfer/getCode", 200, c.body);
    // A fresh capture per case keeps the count of one invalid-response record from including those
    // of earlier cases.
    ProgramLogCapture records;
    EXPECT_TRUE(m_manager->GetLoginTransferCode().IsEmpty());
    // A refused body yields an empty code but leaves the server error at 0, so callers must test
    // the code itself.
    EXPECT_EQ(GetServerLastError(), 0u);
    int invalid = 0;
    for (const CapturedRecord& r : records.records) {
      if (U8(r.message).rfind("Receive invalid response from server: ", 0) == 0 && r.level == 4) ++invalid;
      EXPECT_EQ(U8(r.message).find("c0de"), std::string::npos) << "the code is never logged";
    }
    EXPECT_EQ(invalid, 1);
  }
}

TEST_F(WebPages, ThePageOpensThroughTheTransferAddressInTheDefaultBrowser) {
  // The target has its own '?', '&' and '=' as well as non-ASCII letters, so it would break up the
  // outer query if it were passed on unencoded.
  const CString target = u"https://drive.kelmo.localhost/drive/web/\uD55C\uAE00?x=1&y=\u00FC";
  ASSERT_TRUE(m_manager->OpenWebPageWithCookie(target, {}));
  const auto started = Started();
  ASSERT_EQ(started.size(), 1u);
  ASSERT_EQ(started[0].size(), 2u) << "the program and one argument";
  EXPECT_EQ(started[0][0], m_browser.string());
  const std::string address = started[0][1];
  const std::string prefix = AuthOrigin() + "/login/web/transferByCode?code=";
  ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
  EXPECT_EQ(address.substr(address.size() - 17), "&clientMode=mount");
  const std::string redirect = address.substr(address.find("redirectUrl=") + 12);
  // Base64 can contain '+', '/' and '='. Allowing only letters, digits and '%' proves that these
  // were percent-encoded too; a bare '+' could be read as a space in a query.
  for (char ch : redirect.substr(0, redirect.find('&')))
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '%') << redirect;
  EXPECT_EQ(Redirect(address), Platform::Utf16ToUtf8(target.View())) << "Base64 of the UTF-8 bytes";
}

TEST_F(WebPages, WithoutACodeOrABrowserNothingOpensAndTheCodeIsNotLogged) {
  // The failure applies to one request, so the second open below does get a code and reaches the
  // spawner.
  FailOnce("/a/login/transfer/getCode", 500, "INTERNAL_SERVER_ERROR");
  EXPECT_FALSE(m_manager->OpenWebPageWithCookie(u"https://drive.kelmo.localhost/x", {}));
  EXPECT_TRUE(Started().empty()) << "never the target directly";

  m_failStart = true;
  ProgramLogCapture records;
  EXPECT_FALSE(m_manager->OpenWebPageWithCookie(u"https://drive.kelmo.localhost/x", {}));
  // The earlier attempt started nothing, so the single entry is the failed start; its address
  // supplies the real code to search the log for.
  ASSERT_EQ(Started().size(), 1u);
  const std::string address = Started()[0][1];
  // Skips the five characters of "code=" and takes the 32 of the code.
  const std::string code = address.substr(address.find("code=") + 5, 32);
  int failures = 0;
  for (const CapturedRecord& r : records.records) {
    const std::string text = U8(r.message);
    EXPECT_EQ(text.find(code), std::string::npos) << text;
    // The record has to keep the address up to its '?', so that a failure can be diagnosed, while
    // the code is replaced by a marker. Other records are only checked for not containing the
    // code.
    if (r.tag == u"CommandExecute" && text.rfind("Open ", 0) == 0 &&
        text.find("kd-browser, parameter: " + AuthOrigin() + "/login/web/transferByCode?") != std::string::npos) {
      ++failures;
      EXPECT_NE(text.find("code=<removed>"), std::string::npos) << text;
      EXPECT_NE(text.find("failed with error: 2"), std::string::npos) << text;
    }
  }
  EXPECT_EQ(failures, 1);
}

TEST_F(WebPages, PageWrappersOpenTheLandingPageOfTheItem) {
  const std::string web = Platform::Utf16ToUtf8(NuUtility::KelmoDriveServerMode::GetInstance().fullWebHost.View());
  // Item ids go into the page's query percent-encoded, so the expected keys are encoded the same
  // way before comparison.
  const std::string teamFile = Platform::Utf16ToUtf8(OrbCommon::UrlEncode(W(Id("/sf/Team/t.txt"))).View());
  const std::string myFile = Platform::Utf16ToUtf8(OrbCommon::UrlEncode(W(Id("/my/a.txt"))).View());
  ASSERT_TRUE(m_manager->OpenLinkSharePage(u"\\Collaborative Drive\\Team\\t.txt"));
  ASSERT_TRUE(m_manager->OpenViewerPage(u"\\My Drive\\a.txt"));
  // An item that does not exist still opens the page; the address then has no resourceKey, but
  // keeps the location of the drive its path lies in.
  ASSERT_TRUE(m_manager->OpenPermissionPage(u"\\My Drive\\none.txt"));
  ASSERT_TRUE(m_manager->OpenFilePage(W(Id("/sf/Team/t.txt"))));
  ASSERT_TRUE(m_manager->OpenSendMailPage(u"MAIL", {u"\\My Drive\\a.txt", u"\\My Drive\\none.txt"}));
  ASSERT_TRUE(m_manager->OpenSendMailPage(u"MAIL", {u"\\My Drive\\none.txt"}));
  const auto started = Started();
  // The checks below go by index, so they rely on the starts being recorded in the order of the
  // calls above.
  ASSERT_EQ(started.size(), 6u);
  const std::string landing = "https://" + web + "/drive/web/landing?cmd=";
  // The location is 8 for the item under Team and 7 for those under My Drive. OpenFilePage is
  // given only an id, yet it arrives at 8 as well.
  EXPECT_EQ(Redirect(started[0][1]), landing + "linkShare&resourceKey=" + teamFile + "&resourceLocation=8&service=drive");
  EXPECT_EQ(Redirect(started[1][1]), landing + "viewer&resourceKey=" + myFile + "&resourceLocation=7&service=drive");
  EXPECT_EQ(Redirect(started[2][1]), landing + "permission&resourceLocation=7&service=drive") << "no key";
  EXPECT_EQ(Redirect(started[3][1]), landing + "openPage&resourceKey=" + teamFile + "&resourceLocation=8&service=drive");
  // Of the two paths only the existing one contributes a key; the missing one is dropped without
  // failing the call. With no key left, the next address keeps its bare '&' after the '?'.
  EXPECT_EQ(Redirect(started[4][1]), "https://" + web + "/passToMail?key=" + myFile + "&service=drive");
  EXPECT_EQ(Redirect(started[5][1]), "https://" + web + "/passToMail?&service=drive");

  // Empties the request log so that the check below covers the refused call alone.
  s_server->Control("DELETE", "/control/requests");
  // The same file was accepted with "MAIL", so the lower-case type alone causes the refusal, and
  // it comes before any request for a code.
  EXPECT_FALSE(m_manager->OpenSendMailPage(u"mail", {u"\\My Drive\\a.txt"}));
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(Started().size(), 6u);
}

}  // namespace
