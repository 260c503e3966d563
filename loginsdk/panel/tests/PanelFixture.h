// The login window through its C interface against the loopback
// authentication service, in the headless web view: the local first page is
// played by an agent that runs its script's part, the server's password form
// by one that types the password and submits, and the host's callbacks are
// recorded.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Win32/Tick.h"
#include "Platform/WebView/PageAgent.h"
#include "Platform/Window.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/tests/PumpUntil.h"
#include "webview/JsonText.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/TextUtil.h"
#include "loginsdk/panel/LoginSdkApi.h"
#include "loginsdk/tests/AuthServiceTest.h"
#include "loginsdk/tests/SdkTestSupport.h"
#include "testserver/harness/TestServerHarness.h"

namespace paneltest {

using tstest::json;
namespace PW = Platform::WebView;

inline const char* kSeed = R"({
  "accounts": [
    {"id": "ann", "email": "ann@corp.kelmo.localhost", "password": "pw-ann", "userIdNo": "U100", "domainId": "D1",
     "subServices": ["mail", "drive_client"], "deviceId": "DEVICE-ANN"},
    {"email": "cy@mail.kelmo.localhost", "password": "pw-cy", "userIdNo": "U300", "domainId": "D3",
     "domainKind": "mail", "subServices": ["drive_client"]},
    {"email": "di@sso.kelmo.localhost", "password": "pw-di", "userIdNo": "U400", "domainId": "D4",
     "domainKind": "sso", "subServices": ["drive_client"]},
    {"email": "ed@corp.kelmo.localhost", "password": "pw-ed", "userIdNo": "U500", "domainId": "D1",
     "subServices": ["mail"]},
    {"phone": "09012345678", "country": "81", "password": "pw-ph", "userIdNo": "U600", "domainId": "D1",
     "subServices": ["drive_client"]}],
  "departments": [{"domainId": "D1", "mailDomain": "corp.kelmo.localhost", "serviceKey": "K1", "serviceName": "Corp"}]
})";

// Runs this thread's messages until the condition holds; false after 30 s.
inline bool PumpUntil(const std::function<bool()>& done) { return WindowTest::PumpUntil(done, 30000); }

// Runs the messages already queued on this thread.
inline void Drain() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

struct LoginSuccess {
  std::u16string successUrl, cookie, loginMode, loginId, countryCode;
  bool keepLogin = false;
};

// What the host was told, from the C callbacks.
struct HostRecord {
  std::vector<LoginSuccess> successes;
  int logouts = 0;
  std::vector<std::u16string> refreshErrors;
  int guestCloses = 0;
  int closes = 0;
  std::vector<std::pair<int32_t, int32_t>> resizes;
  std::vector<std::u16string> logs;
  std::mutex logLock;

  static HostRecord*& Current() {
    static HostRecord* current = nullptr;
    return current;
  }
  static EventCallbackBase Table() {
    EventCallbackBase t{};
    t.NotifyCloseLoginPannel = [] { ++Current()->closes; };
    t.OnLoginSuccess = [](const char16_t* url, const char16_t* cookie, const char16_t* mode, const char16_t* id,
                          const char16_t* country, bool keep) {
      Current()->successes.push_back({url, cookie, mode, id, country, keep});
    };
    t.OnLogout = [] { ++Current()->logouts; };
    t.WriteLog = [](SUNVEY_LOG_LEVEL, const char16_t* text) {
      if (HostRecord* r = Current()) {
        std::lock_guard<std::mutex> lock(r->logLock);
        r->logs.push_back(text);
      }
    };
    t.OnRefreshCookieError = [](const char16_t* text) { Current()->refreshErrors.push_back(text); };
    t.OnGuestPageClose = [] { ++Current()->guestCloses; };
    t.OnResizeRequest = [](int32_t w, int32_t h) { Current()->resizes.push_back({w, h}); };
    return t;
  }
  std::string Dump() {
    std::lock_guard<std::mutex> lock(logLock);
    std::string all;
    for (const auto& line : logs) all += LoginSDK::Utf16ToUtf8(line) + "\n";
    return all;
  }
  bool Logged(const std::u16string& part) {
    std::lock_guard<std::mutex> lock(logLock);
    for (const auto& line : logs)
      if (line.find(part) != std::u16string::npos) return true;
    return false;
  }
};

// A string message as the page's script sends it: postMessage(JSON.stringify(m)).
inline std::u16string AsScriptString(const std::string& json) {
  Json::Value text(json);
  std::string quoted = LoginSDK::WriteCompactJson(text);
  while (!quoted.empty() && quoted.back() == '\n') quoted.pop_back();
  return LoginSDK::Utf8ToUtf16(quoted);
}

// A member's text, "" for anything else.
inline std::string Str(const Json::Value& v, const char* key) {
  return v.isObject() && v[key].isString() ? v[key].asString() : std::string();
}

// A host message as the script reads it: a JSON text, possibly quoted once
// more; "data" an object or the JSON text of one.
inline Json::Value ReadHostMessage(const std::string& json, Json::Value* data = nullptr) {
  Json::Value value;
  LoginSDK::ParseJson(json, value);
  if (value.isString()) LoginSDK::ParseJson(value.asString(), value);
  if (data) {
    *data = value.isObject() ? value["data"] : Json::Value();
    if (data->isString()) LoginSDK::ParseJson(data->asString(), *data);
  }
  return value;
}

// The local first page's script: "initLogin" once loaded, then the test's steps.
class FirstPageScript : public PW::PageAgent {
 public:
  struct Shared {
    std::vector<std::string> received;  // the host's messages, as JSON texts
    int acks = 0;
    int inits = 0;
    PW::Page* page = nullptr;
    std::function<void(PW::Page&)> onInit;
    bool sendInit = true;
  };
  explicit FirstPageScript(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
  ~FirstPageScript() override {
    if (m_shared->page == m_page) m_shared->page = nullptr;
  }
  void OnLoaded(PW::Page& page) override {
    m_page = &page;
    m_shared->page = &page;
    if (m_shared->sendInit) page.PostWebMessage(AsScriptString(R"({"type":"initLogin"})"));
  }
  void OnWebMessage(PW::Page& page, const std::u16string& json) override {
    const std::string text = LoginSDK::Utf16ToUtf8(json);
    m_shared->received.push_back(text);
    Json::Value data;
    const Json::Value value = ReadHostMessage(text, &data);
    if (Str(value, "type") == "loginClickAck") ++m_shared->acks;
    if (Str(value, "type") == "modifyUI" && data.isObject() && data.isMember("showKeepLogin")) {
      ++m_shared->inits;
      if (m_shared->onInit) {
        auto step = std::move(m_shared->onInit);
        m_shared->onInit = nullptr;
        step(page);
      }
    }
  }

 private:
  std::shared_ptr<Shared> m_shared;
  PW::Page* m_page = nullptr;
};

// The server's password form: types the password and submits, once; a
// form shown again (a wrong password) stays as it is.
class PasswordFormUser : public PW::PageAgent {
 public:
  PasswordFormUser(std::string password, std::shared_ptr<int> submits)
      : m_password(std::move(password)), m_submits(std::move(submits)) {}
  void OnLoaded(PW::Page& page) override {
    auto form = page.FindForm();
    if (!form || !form->fields.count("password") || *m_submits > 0) return;
    ++*m_submits;
    form->fields["password"] = m_password;
    page.Submit(*form);
  }

 private:
  std::string m_password;
  std::shared_ptr<int> m_submits;
};

class PanelFixture : public sdktest::AuthServiceTest {
 protected:
  void SetUp() override {
    HostRecord::Current() = &host;
    ASSERT_NO_FATAL_FAILURE(StartService(
        kSeed, {{"sessionCookie", "KD_SES"}, {"uriScheme", "kelmotest"}, {"ssoKey", "0123456789abcdef"}}));
    WriteSettings();
    first = std::make_shared<FirstPageScript::Shared>();
  }
  void TearDown() override {
    quitSDK();
    Drain();
    HostRecord::Current() = nullptr;
    EventCallbackBase none{};
    initEventCallbackBase(&none);
  }

  void WriteSettings() {
    WriteHostSettings("[Cookies]\nSessionName=KD_SES\nCorpDomain=.kelmo.localhost\nCommDomain=.kelmo.localhost\n"
                      "[Pages]\nSocialAuthorizePage=" + server.AuthOrigin("social") + "/oauth/authorize\n" +
                      "SocialLoginPage=" + server.AuthOrigin("social") + "/oauth/login\n" +
                      "[Keys]\nSsoHmacKey=0123456789abcdef\nGuestValidationPrefix=KDGUEST\n");
  }

  // initNetInfo, initAppInfo and initEventCallbackBase as the host calls them.
  void StartSdk(int32_t serviceName = 0, const std::function<void(InitBaseInfo&)>& edit = nullptr) {
    NetInfo net = sdktest::DirectNet();
    initNetInfo(&net);
    folder = web.Windows();
    InitBaseInfo info = sdktest::HostAppInfo(folder.c_str(), serviceName);
    info.IconPath = u"";
    info.WindowTitle = u"";
    info.UseSysDpi = true;
    if (edit) edit(info);
    initAppInfo(&info);
    EventCallbackBase table = HostRecord::Table();
    initEventCallbackBase(&table);
  }

  // Agents for the local pages and the server's password form.
  void BindPages(const std::string& password) {
    const std::u16string local =
        u"https://" + LoginSDK::SdkConfiguration::GetInstance().GetLocalPageHost() + u"/HTMLPage/index.html";
    auto shared = first;
    m_agents.push_back(std::make_unique<PW::ScopedPageAgent>(
        local, [shared] { return std::make_unique<FirstPageScript>(shared); }));
    m_agents.push_back(std::make_unique<PW::ScopedPageAgent>(
        LoginSDK::Utf8ToUtf16(server.AuthOrigin("auth") + "/login/device/application"),
        [password, submits = passwordSubmits] { return std::make_unique<PasswordFormUser>(password, submits); }));
  }

  // The script's login click with an account.
  static void Click(PW::Page& page, const std::string& account, bool keepLogin, const std::string& country = "") {
    Json::Value data(Json::objectValue);
    data["phoneOrEmail"] = account;
    data["keepLogin"] = keepLogin;
    if (!country.empty()) data["countryCode"] = country;
    Json::Value message(Json::objectValue);
    message["type"] = "loginClick";
    message["data"] = data;
    page.PostWebMessage(AsScriptString(LoginSDK::WriteCompactJson(message)));
  }

  std::u16string folder;
  HostRecord host;
  std::shared_ptr<FirstPageScript::Shared> first;
  std::shared_ptr<int> passwordSubmits = std::make_shared<int>(0);

 private:
  std::vector<std::unique_ptr<PW::ScopedPageAgent>> m_agents;
};

}  // namespace paneltest
