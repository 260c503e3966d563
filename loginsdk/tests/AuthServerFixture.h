// The login component's tests against the loopback authentication service:
// the configuration set up for the Stage environment, and the notices the
// REST client posts to a panel window of the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <strings.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "loginsdk/HTTPConnection.h"
#include "loginsdk/LoginApiClient.h"
#include "loginsdk/RefreshCookiesThread.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/tests/AuthServiceTest.h"
#include "loginsdk/tests/SdkTestSupport.h"
#include "testserver/harness/TestServerHarness.h"

namespace sdktest {

using tstest::json;

// Each test starts a seeded service, writes the host settings, fills the process-wide
// SdkConfiguration and points LoginApiClient at a message-only window, in that order. What the
// client posts to that window stays queued until the test's thread drains it: login notices are
// returned, while refresh errors are set aside in a list that outlives the drain. Since
// configuration, client and proxy are shared by the whole process, teardown resets the panel
// window, key cache and proxy. The seed's DEVICE-ANN and drive_client match the device and service
// that SetUp configures.
inline const char* kAuthSeed = R"({
  "accounts": [
    {"id": "ann", "email": "ann@corp.kelmo.test", "password": "pw-ann", "userIdNo": "U100", "domainId": "D1",
     "subServices": ["mail", "drive_client"], "deviceId": "DEVICE-ANN"},
    {"email": "bo@corp.kelmo.test", "password": "pw-bo", "userIdNo": "U200", "domainId": "D1",
     "subServices": ["mail"]}],
  "departments": [{"domainId": "D1", "mailDomain": "corp.kelmo.test", "serviceKey": "K1", "serviceName": "Corp"}]
})";

// A message-only window of the creating thread that stands for the login
// panel; Take() runs the thread's queue and hands back what was posted.
class PanelWindow {
 public:
  // Registering the class again for a later instance fails harmlessly, because the window is
  // created by class name.
  PanelWindow() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"KdLoginPanelProbe";
    RegisterClassExW(&wc);
    m_window = CreateWindowExW(0, u"KdLoginPanelProbe", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                               nullptr);
  }
  ~PanelWindow() {
    // Frees the payloads still queued, which would leak if the window went first.
    Take();
    DestroyWindow(m_window);
  }
  HWND Handle() const { return m_window; }

  // Must run on the creating thread, as PeekMessageW sees only the calling thread's messages. Each
  // payload is a heap object owned by the receiver, so it is copied and then deleted here; other
  // messages are dropped.
  std::vector<LoginSDK::LoginNotice> Take() {
    std::vector<LoginSDK::LoginNotice> notices;
    MSG msg;
    while (PeekMessageW(&msg, m_window, 0, 0, PM_REMOVE)) {
      if (msg.message == LoginSDK::kRefreshCookieErrorMessage) {
        auto* text = reinterpret_cast<char16_t*>(msg.wParam);
        m_refreshErrors.push_back(LoginSDK::Utf16ToUtf8(text));
        delete[] text;
        continue;
      }
      if (msg.message != LoginSDK::kLoginNoticeMessage) continue;
      auto* notice = reinterpret_cast<LoginSDK::LoginNotice*>(msg.lParam);
      notices.push_back(*notice);
      delete notice;
    }
    return notices;
  }
  // The texts of the refresh errors posted so far (after a Take).
  std::vector<std::string> RefreshErrors() {
    Take();
    return m_refreshErrors;
  }
  void ClearRefreshErrors() {
    Take();
    m_refreshErrors.clear();
  }
  // Blocks until a refresh error arrives; its text.
  std::string WaitForRefreshError() {
    MSG msg;
    // The filter takes refresh errors only and leaves login notices queued for a later Take. There
    // is no timeout, and an error that an earlier Take already drained does not end the wait.
    // WM_QUIT or a failure gives an empty string.
    if (GetMessageW(&msg, m_window, LoginSDK::kRefreshCookieErrorMessage, LoginSDK::kRefreshCookieErrorMessage) <= 0)
      return {};
    auto* text = reinterpret_cast<char16_t*>(msg.wParam);
    m_refreshErrors.push_back(LoginSDK::Utf16ToUtf8(text));
    delete[] text;
    return m_refreshErrors.back();
  }
  std::vector<std::string> TakeTexts() {
    std::vector<std::string> texts;
    for (auto& n : Take()) texts.push_back(LoginSDK::Utf16ToUtf8(n.text));
    return texts;
  }

 private:
  HWND m_window = nullptr;
  std::vector<std::string> m_refreshErrors;
};

class AuthServerFixture : public AuthServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartService(kAuthSeed, {{"sessionCookie", "KD_SES"}}));
    WriteSettings();
    Configure(u"drive_client", u"DEVICE-ANN");
    LoginSDK::LoginApiClient::GetInstance().SetPanelWindow(panel.Handle());
  }
  void TearDown() override {
    // The client must let go of the handle before the panel member is destroyed with the fixture.
    LoginSDK::LoginApiClient::GetInstance().SetPanelWindow(nullptr);
    LoginSDK::SdkConfiguration::GetInstance().ClearKeyCache();
    HTTPClient::SetGlobalProxy("", HTTPClient::ProxyType::Http, "", "");
  }

  // The session name has to equal the sessionCookie given to the service in SetUp.
  void WriteSettings() { WriteHostSettings("[Cookies]\nSessionName=KD_SES\n"); }

  void Configure(const std::u16string& serviceCode, const std::u16string& deviceId, int32_t serviceName = 0,
                 const std::function<void(InitBaseInfo&)>& edit = nullptr) {
    // Kept in a named local so that the pointer passed to HostAppInfo stays valid until SetAppInfo
    // has run.
    const std::u16string folder = web.Windows();
    InitBaseInfo info = HostAppInfo(folder.c_str(), serviceName, serviceCode.c_str(), deviceId.c_str());
    // The edit comes last, so it can override any field set from the arguments.
    if (edit) edit(info);
    auto& config = LoginSDK::SdkConfiguration::GetInstance();
    config.SetAppInfo(info);
    config.SetNetInfo(DirectNet());
    config.ClearKeyCache();
  }
  void SetTimeouts(int32_t total, int32_t connect) {
    // Replaces the network settings only; a later Configure puts DirectNet's defaults back.
    LoginSDK::SdkConfiguration::GetInstance().SetNetInfo(DirectNet(total, connect));
  }
  void SetUser(const std::u16string& userIdNo, const std::u16string& domainId) {
    auto& config = LoginSDK::SdkConfiguration::GetInstance();
    config.SetUserIdNo(userIdNo);
    config.SetDomainId(domainId);
  }

  // Signs in through the password form; the session's cookie text.
  std::string SignIn(const std::string& login, const std::string& password) {
    tstest::HttpRequest req;
    req.method = "POST";
    req.url = server.AuthOrigin("auth") + "/login/device/application";
    // Encoding keeps characters such as & or = in a password from splitting the form body.
    req.body = "loginParam=" + tstest::PercentEncode(login) + "&password=" + tstest::PercentEncode(password);
    req.hasBody = true;
    req.headers = {"Content-Type: application/x-www-form-urlencoded"};
    const tstest::HttpReply r = server.Raw(req);
    std::string cookie;
    for (const auto& [name, text] : r.headerLines) {
      if (strcasecmp(name.c_str(), "Set-Cookie") != 0) continue;
      if (!cookie.empty()) cookie += "; ";
      // Drops the attributes after the first semicolon: "A=1; Path=/" and "B=2" become "A=1; B=2".
      // A reply that sets no cookie gives an empty string.
      cookie += text.substr(0, text.find(';'));
    }
    return cookie;
  }

  PanelWindow panel;
};

}  // namespace sdktest
