// The login component's tests against the loopback authentication service:
// the test server, a web folder whose LoginSDK.ini points every host at it,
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
#include "loginsdk/tests/SdkTestSupport.h"
#include "testserver/harness/TestServerHarness.h"

namespace sdktest {

using tstest::json;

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
    Take();
    DestroyWindow(m_window);
  }
  HWND Handle() const { return m_window; }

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

class AuthServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server.AuthPort(), 0);
    m_caEnv.emplace("SSL_CERT_FILE", server.CaFile().c_str());
    Control("POST", "seed", json::parse(kAuthSeed));
    Control("POST", "config", {{"sessionCookie", "KD_SES"}});
    WriteSettings();
    Configure(u"drive_client", u"DEVICE-ANN");
    LoginSDK::LoginApiClient::GetInstance().SetPanelWindow(panel.Handle());
  }
  void TearDown() override {
    LoginSDK::LoginApiClient::GetInstance().SetPanelWindow(nullptr);
    LoginSDK::SdkConfiguration::GetInstance().ClearKeyCache();
    HTTPClient::SetGlobalProxy("", HTTPClient::ProxyType::Http, "", "");
  }

  // Every host of every environment and domain at the test server, by kind.
  void WriteSettings() {
    std::ofstream out(web.Native("LoginSDK.ini"));
    out << "[Hosts]\n";
    const char* kinds[][2] = {{"Contact", "contact"}, {"Auth", "auth"}, {"Common", "common"},
                              {"Login", "login"},     {"Stats", "stats"}};
    for (const char* env : {"Alpha", "Stage", "Real", "CB"})
      for (const char* domain : {"Corp", "Comm", "Gov", "Gov2"})
        for (auto& kind : kinds)
          out << env << domain << kind[0] << "=" << kind[1] << ".kelmo.localhost:" << server.AuthPort() << "\n";
    out << "[Cookies]\nSessionName=KD_SES\n";
  }

  void Configure(const std::u16string& serviceCode, const std::u16string& deviceId, int32_t serviceName = 0,
                 const std::function<void(InitBaseInfo&)>& edit = nullptr) {
    const std::u16string folder = web.Windows();
    InitBaseInfo info{};
    info.language = 0;
    info.ServiceName = serviceName;
    info.ServiceMode = 1;
    info.ServiceCode = serviceCode.c_str();
    info.DeviceId = deviceId.c_str();
    info.MacAddress = u"00-11-22-33-44-55";
    info.AppVersion = u"3.1.0";
    info.UserAgent = u"KelmoDriveTest/1.0";
    info.timeZone = u"Asia/Tokyo";
    info.UserDataFolder = folder.c_str();
    info.DpiScale = 1.0f;
    if (edit) edit(info);
    auto& config = LoginSDK::SdkConfiguration::GetInstance();
    config.SetAppInfo(info);
    NetInfo net{};
    net.strHost = u"";
    net.strPort = u"";
    net.strUserName = u"";
    net.strPassword = u"";
    net.iNetTimeOut = 10;
    net.iNetConnectTimeOut = 5;
    config.SetNetInfo(net);
    config.ClearKeyCache();
  }
  void SetTimeouts(int32_t total, int32_t connect) {
    NetInfo net{};
    net.strHost = u"";
    net.strPort = u"";
    net.strUserName = u"";
    net.strPassword = u"";
    net.iNetTimeOut = total;
    net.iNetConnectTimeOut = connect;
    LoginSDK::SdkConfiguration::GetInstance().SetNetInfo(net);
  }
  void SetUser(const std::u16string& userIdNo, const std::u16string& domainId) {
    auto& config = LoginSDK::SdkConfiguration::GetInstance();
    config.SetUserIdNo(userIdNo);
    config.SetDomainId(domainId);
  }

  json Control(const std::string& method, const std::string& what, const json& body = json()) {
    return server.Control(method, "/control/auth/" + what, body);
  }
  void Faults(const json& rules) {
    json body = json::object();
    body["rules"] = rules.is_array() ? rules : json::array({rules});
    Control("PUT", "faults", body);
  }
  // Waits until the service has logged `total` requests in all.
  void WaitForLogged(size_t total) {
    if (total > 0) Control("GET", "requests?atLeast=" + std::to_string(total));
  }
  // The requests the service logged whose path is `path`.
  std::vector<json> Requests(const std::string& path) {
    std::vector<json> found;
    for (auto& r : Control("GET", "requests"))
      if (r.value("path", "") == path) found.push_back(r);
    return found;
  }
  // Signs in through the password form; the session's cookie text.
  std::string SignIn(const std::string& login, const std::string& password) {
    tstest::HttpRequest req;
    req.method = "POST";
    req.url = server.AuthOrigin("auth") + "/login/device/application";
    req.body = "loginParam=" + tstest::PercentEncode(login) + "&password=" + tstest::PercentEncode(password);
    req.hasBody = true;
    req.headers = {"Content-Type: application/x-www-form-urlencoded"};
    const tstest::HttpReply r = server.Raw(req);
    std::string cookie;
    for (const auto& [name, text] : r.headerLines) {
      if (strcasecmp(name.c_str(), "Set-Cookie") != 0) continue;
      if (!cookie.empty()) cookie += "; ";
      cookie += text.substr(0, text.find(';'));
    }
    return cookie;
  }

  tstest::TestServer server;
  Folder web;
  PanelWindow panel;

 private:
  std::optional<ScopedEnv> m_caEnv;
};

}  // namespace sdktest
