/*
 * Sends the login requests and turns each outcome into a return value plus notices posted to the
 * panel window. A call opens a fresh connection from the current configuration, sends, lets
 * JudgeTransport stop on codes 5 to 7 and then judges what is left. Transport codes and HTTP
 * statuses share one number, so 28 is a time-out while 200 is the server's answer. The panel
 * handle is the client's only stored state, and SetPanelWindow has to run before notices can reach
 * a panel.
 */
#include "loginsdk/LoginApiClient.h"


#include "Platform/Window/MessageQueue.h"
#include "Platform/Sync/Wait.h"
#include "loginsdk/HTTPConnection.h"
#include "webview/JsonText.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/SdkSettings.h"
#include "loginsdk/TextUtil.h"
#include "loginsdk/UtilFormat.h"

namespace LoginSDK {

using HTTPClient::HTTPConnection;
using HTTPClient::HTTPResponse;

LoginApiClient& LoginApiClient::GetInstance() {
  // The static's initialiser runs once even when threads race here, so GlobalInit comes before the
  // first connection. Nothing deletes the object, which keeps it usable while other statics are
  // destroyed at exit.
  static LoginApiClient* client = [] {
    HTTPClient::GlobalInit();
    return new LoginApiClient;
  }();
  return *client;
}

void LoginApiClient::SetPanelWindow(HWND window) { m_panel.store(window); }

HWND LoginApiClient::GetPanelWindow() const { return m_panel.load(); }

// Null means Init failed; each caller turns that into a notice of type 5 and its own failure
// result.
std::shared_ptr<HTTPConnection> LoginApiClient::OpenConnection(const std::u16string& base) {
  const LoginParameters p = SdkConfiguration::GetInstance().Snapshot();
  auto connection = std::make_shared<HTTPConnection>();
  connection->SetTimeout(p.iNetTimeOut);
  connection->SetConnectTimeout(p.iNetConnectTimeOut);
  if (!connection->Init()) return nullptr;
  connection->SetBaseUrl(Utf16ToUtf8(base));
  connection->AddHeader("User-Agent", Utf16ToUtf8(p.UserAgent));
  return connection;
}

void LoginApiClient::PostNotice(int32_t state, int32_t type, const std::u16string& text) {
  auto* notice = new LoginNotice{state, type, text};
  // A successful post hands the notice to the panel, so it must not be touched afterwards. Only a
  // failed post leaves it to be deleted here.
  if (!PostMessageW(GetPanelWindow(), kLoginNoticeMessage, 0, reinterpret_cast<LPARAM>(notice))) delete notice;
}

void LoginApiClient::PostNotice(int32_t state, int32_t type, const std::string& utf8) {
  PostNotice(state, type, Utf8ToUtf16OrBytes(utf8));
}

// False ends the caller's request. Code 7 with state 2 and name "SendRefreshCookie" posts type 5
// with "Meet Net Error-SendRefreshCookie(7)". A time-out (28) and every HTTP status give true,
// because retries and status checks belong to the caller.
bool LoginApiClient::JudgeTransport(int32_t code, int32_t state, const char* name) {
  if (code == 5) {
    PostNotice(state, 6, FormatA("Meet Net Error-%s(%d)", name, code));
    return false;
  }
  if (code == 6 || code == 7) {
    PostNotice(state, 5, FormatA("Meet Net Error-%s(%d)", name, code));
    return false;
  }
  return true;
}

HTTPResponse LoginApiClient::RetryOn28Or500(const HTTPResponse& first, const std::function<HTTPResponse()>& send,
                                            const std::string& retryText, const char* succeeded, const char* failed,
                                            int32_t successStatus) {
  // Any other result goes back untouched and without a notice, so callers can pass every response
  // through here.
  if (first.code != 28 && first.code != 500) return first;
  Sleep(200);
  PostNotice(2, 0, retryText);
  HTTPResponse second = send();
  // successStatus only picks the text: with 204 expected, a second answer of 200 posts the failed
  // text. The second response is returned either way and the caller must check its code.
  PostNotice(2, 0, std::string(second.code == successStatus ? succeeded : failed));
  return second;
}

bool LoginApiClient::CheckCookieValid(const std::u16string& cookie) {
  SdkConfiguration& config = SdkConfiguration::GetInstance();
  auto connection = OpenConnection(config.GetAuthHost());
  if (!connection) {
    PostNotice(2, 5, std::string("send RefreshCookie meet net error"));
    return false;
  }
  const std::u16string sessionName = SdkSettings(config.GetUserDataFolder()).Get(u"Cookies", u"SessionName");
  std::u16string token;
  // Without a configured session name the token stays empty and the request is still sent, which
  // leaves the verdict to the server.
  if (!sessionName.empty()) GetCookieValue(cookie, sessionName, token);
  // Quotes are trimmed before encoding, since afterwards they would be escaped and no longer
  // match.
  token = UrlEncode(TrimCharSet(token, u"\""));
  connection->AddHeader("Content-Type", "application/x-www-form-urlencoded");
  connection->SetCookie(Utf16ToUtf8(cookie));
  const HTTPResponse r = connection->Post("api/tokenInfo/get", "token=" + Utf16ToUtf8(token));
  if (!JudgeTransport(r.code, 0, "Valid Cookie")) return false;
  if (r.code != 200) {
    PostNotice(2, 11,
               FormatA("[Auto Login]Check Cookie Valid API Fail[%s(%d)]%s", r.body.c_str(), r.code,
                       connection->DescribeResult(true).c_str()));
    return false;
  }
  Json::Value root;
  ParseJson(r.body, root);
  const bool isObject = root.isObject();
  // The object test has to come first, because jsoncpp does not accept a member lookup on an array
  // or a string. One of the two members is enough to get past this point.
  if (!isObject || (!root.isMember("returnCode") && !root.isMember("expireTime"))) {
    PostNotice(2, 11, FormatA("[Auto Login]Check Cookie Valid API Response Fail[%s]", r.body.c_str()));
    return false;
  }
  const std::string returnCode = JsonMemberText(root, "returnCode");
  const std::string expireTime = JsonMemberText(root, "expireTime");
  // returnCode must be the JSON string "00"; a number 0 fails. expireTime needs three characters
  // and a value above 1000, so "3600" passes while "999" and "1000" do not. Text that does not
  // start with a number counts as 0.
  const bool valid = root["returnCode"].isString() && returnCode == "00" && expireTime.size() > 2 &&
                     std::strtoll(expireTime.c_str(), nullptr, 10) > 1000;
  if (valid) {
    PostNotice(1, 0, std::string("[Auto Login]Cookie valid check ok"));
    return true;
  }
  PostNotice(2, 11, "[Auto Login]Cookie is invalid==>" + r.body);
  return false;
}

// On false the reply keeps what the caller passed in. A 404 or a time-out still gives true, so the
// caller must look at reply.code.
bool LoginApiClient::CheckInputValue(const std::u16string& input, const std::u16string& countryCode,
                                     ReplyRecord& reply) {
  SdkConfiguration& config = SdkConfiguration::GetInstance();
  auto connection = OpenConnection(config.GetLoginHost());
  if (!connection) {
    PostNotice(0, 5, std::u16string());
    return false;
  }
  // What the user typed is one path segment, whatever it holds.
  std::string path = FormatA("authapi/v2/domains/%s/verify?deviceId=%s&language=%s",
                             Utf16ToUtf8(UrlEncode(input)).c_str(), Utf16ToUtf8(config.GetDeviceId()).c_str(),
                             Utf16ToUtf8(config.GetLanguageTag()).c_str());
  if (!countryCode.empty()) path += "&countryCode=" + Utf16ToUtf8(UrlEncode(countryCode));
  const HTTPResponse r = connection->Get(path);
  if (!JudgeTransport(r.code, 0, "CheckInputValue")) return false;
  reply.code = r.code;
  reply.body = r.body;
  // For anything but 200 the connection's own description follows the server's text, so such a
  // body should not be parsed as plain JSON.
  if (r.code != 200) reply.body += connection->DescribeResult(true);
  return true;
}

// noPermission separates the two kinds of false: it is set when a 200 response does not list the
// service, and stays false when the check itself failed.
bool LoginApiClient::CheckServicePermisson(bool& noPermission) {
  noPermission = false;
  SdkConfiguration& config = SdkConfiguration::GetInstance();
  auto connection = OpenConnection(config.GetLoginHost());
  if (!connection) {
    PostNotice(0, 5, std::u16string());
    return false;
  }
  const LoginParameters p = config.Snapshot();
  const std::string path = FormatA("admin/v1.0/domains/%s/service-auth?userIdNo=%s",
                                   Utf16ToUtf8(UrlEncode(p.domainID)).c_str(), Utf16ToUtf8(UrlEncode(p.userIdNo)).c_str());
  HTTPResponse r = connection->Get(path);
  if (!JudgeTransport(r.code, 0, "CheckServicePermisson")) return false;
  // r is captured by reference, so after a retry this reports the second response.
  auto fail = [&] {
    PostNotice(0, 4, FormatA("%s(%d)%s", r.body.c_str(), r.code, connection->DescribeResult(true).c_str()));
    return false;
  };
  // Any status but 200 is repeated once here, not just 28 and 500.
  if (r.code != 200) {
    Sleep(200);
    r = connection->Get(path);
    PostNotice(2, 0, std::string("check service retry!"));
    PostNotice(2, 0, std::string(r.code == 200 ? "check service succeed after retry!" : "check service fail after retry!"));
    if (r.code != 200) return fail();
  }
  Json::Value root;
  ParseJson(r.body, root);
  // A missing list, or a root that is no object, becomes null and ends as noPermission. A
  // subServices of another type, such as a string, is a failed check instead.
  const Json::Value services = root.isObject() ? root.get("subServices", Json::Value()) : Json::Value();
  if (!services.isNull() && !services.isArray()) return fail();
  const std::string serviceCode = config.GetServiceCodeUtf8();
  if (services.isArray()) {
    for (const Json::Value& element : services) {
      // The match is exact and case-sensitive; elements that are not strings are skipped.
      if (element.isString() && element.asString() == serviceCode) {
        PostNotice(1, 0, std::string("Service Check Succeed!"));
        return true;
      }
    }
  }
  noPermission = true;
  return false;
}

// False only without a connection or on codes 5 to 7. reply.code tells the rest: 2 without a
// connection, otherwise the last code received.
bool LoginApiClient::GetDepartmentList(ReplyRecord& reply) {
  reply.code = 0;
  SdkConfiguration& config = SdkConfiguration::GetInstance();
  const std::u16string host = config.GetLoginHost();
  auto connection = OpenConnection(host);
  if (!connection) {
    reply.code = 2;
    PostNotice(2, 5, std::u16string());
    return false;
  }
  const std::string path = "admin/v1.0/external-connection/services";
  // The full address stands in for the body when the transport fails or the retry does not bring
  // 200. A first answer of 404 is not retried and keeps the server's body.
  const std::string address = Utf16ToUtf8(host) + "/" + path;
  connection->AddHeader("x-saasgw-consumer-id", "LoginBaseModel");
  HTTPResponse r = connection->Get(path);
  if (!JudgeTransport(r.code, 2, "GetDepartmentList")) {
    reply.code = r.code;
    reply.body = address;
    return false;
  }
  if (r.code == 28 || r.code == 500) {
    Sleep(200);
    PostNotice(2, 0, std::string("GetDepartmentList retry!"));
    r = connection->Get(path);
    if (r.code == 200) {
      PostNotice(2, 0, std::string("GetDepartmentList succeed after retry!"));
    } else {
      PostNotice(2, 0, std::string("GetDepartmentList fail after retry!"));
      r.body = address;
    }
  }
  PostNotice(1, 0,
             FormatA("[thread]get deparment list resposne[%d][%s].", r.code, connection->DescribeResult(true).c_str()));
  reply.code = r.code;
  reply.body = r.body;
  return true;
}

bool LoginApiClient::SendRefreshCookie(const std::u16string& cookie, ReplyRecord& reply) {
  auto connection = OpenConnection(SdkConfiguration::GetInstance().GetAuthHost());
  if (!connection) {
    PostNotice(2, 5, std::string("send RefreshCookie meet net error"));
    return false;
  }
  const std::string path = "api/token/expiretime/refresh";
  connection->SetCookie(Utf16ToUtf8(cookie));
  HTTPResponse r = connection->Get(path);
  if (!JudgeTransport(r.code, 2, "SendRefreshCookie")) return false;
  if (r.code != 200) {
    // Any status but 200 gets one repeat, after 50 ms. The second result is stored whatever it is,
    // so true does not mean that the cookie was refreshed; reply.code does.
    Sleep(50);
    r = connection->Get(path);
    PostNotice(2, 0,
               std::string(r.code == 200 ? "send SendRefreshCookie info succeed after retry!"
                                         : "send SendRefreshCookie info fail after retry!"));
  }
  reply.code = r.code;
  reply.body = r.body;
  return true;
}

}  // namespace LoginSDK
