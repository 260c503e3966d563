// The rows of the proxy page and the access-policy page.
#include <json/json.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "NuExplorer/Accounts/ConditionalAccessPolicy.h"
#include "NuExplorer/UIInterfaces/CAPSettingHandler.h"
#include "NuExplorer/UIInterfaces/ConnectSettingHandler.h"
#include "NuExplorer/UIManager/UIManager.h"
#include "NuExplorer/UIRequests/UIRequestDispatcher.h"
#include "OrbNetwork/Proxy.h"

namespace {

using Request = UIRequestDispatcher::Request;

// The length is passed along, so the copy does not stop at a zero byte inside the text.
std::string Text(const CStringA& text) { return std::string(text.GetString(), text.GetLength()); }
// The opposite direction goes through c_str(), so the text ends at its first zero byte. The bytes
// are taken over as they are, with no change of encoding.
CStringA Ansi(const std::string& text) { return CStringA(text.c_str()); }

// {"action", "detail"} in jsoncpp's compact form, with its final line feed.
void ReplyWithLineFeed(UIRequestDispatcher& dispatcher, const Request& request, const char* action,
                       Json::Value detail) {
  // ReplyText takes a finished text, so the envelope that Reply would add is built here. The
  // action is a parameter because it can differ from the request's: getProxySetting is answered as
  // getProxySettingResponse.
  Json::Value reply(Json::objectValue);
  reply["action"] = action;
  reply["detail"] = std::move(detail);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  dispatcher.ReplyText(request, Json::writeString(builder, reply) + "\n");
}

// The system proxy's address, without credentials.
NetworkProxy SystemProxy() {
  // Host and port are the two fields filled in; the others keep their defaults. A caller that
  // needs the user name and password adds them from GetSystemProxyAuthInfo, as connectSystemProxy
  // does.
  NetworkProxy proxy;
  OrbNetwork::GetSystemProxy(proxy.host, proxy.port);
  return proxy;
}

}  // namespace

void UIRequestDispatcher::AddProxyRows() {
  AddRow("getProxySetting", [](UIRequestDispatcher& self, const Request& r) {
    auto* connect = self.UI().GetHandler<ConnectSettingHandler>(kConnectSettingHandler);
    if (!connect) return;
    // The manual proxy is read whichever mode is on, so the page can show its values while the
    // system proxy or none is in use.
    const NetworkProxy manual = connect->GetManualProxyInfo();
    const bool system = connect->IsUseSystemProxy();
    const bool own = connect->IsUseManualProxy();
    // Derived from the two switches: true when both the system and the manual proxy are off.
    const bool none = !(connect->IsUseSystemProxy() || connect->IsUseManualProxy());
    // The system proxy's credentials go out under keys of their own, so they do not mix with the
    // manual proxy's userId and password.
    const auto [user, password] = connect->GetSystemProxyAuthInfo();
    Json::Value detail(Json::objectValue);
    detail["useSystemProxy"] = system;
    detail["useManualProxy"] = own;
    detail["notUseProxy"] = none;
    detail["proxyType"] = Text(ProxyTypeToString(manual.kind));
    detail["serverIp"] = Text(manual.host);
    detail["serverPort"] = Text(manual.port);
    detail["userId"] = Text(manual.userName);
    detail["password"] = Text(manual.password);
    detail["systemProxyUserId"] = Text(user);
    detail["systemProxyPassword"] = Text(password);
    ReplyWithLineFeed(self, r, "getProxySettingResponse", std::move(detail));
  });
  AddRow("getSystemProxyInfo", [](UIRequestDispatcher& self, const Request& r) {
    auto* connect = self.UI().GetHandler<ConnectSettingHandler>(kConnectSettingHandler);
    if (!connect) return;
    // SystemProxy leaves the credentials out, so they are fetched separately and sent even when
    // IsProxyBlank is true.
    const NetworkProxy system = SystemProxy();
    const auto [user, password] = connect->GetSystemProxyAuthInfo();
    Json::Value detail(Json::objectValue);
    detail["SystemProxyUserId"] = Text(user);
    detail["SystemProxyPassword"] = Text(password);
    detail["IsProxyBlank"] = system.IsBlank();
    ReplyWithLineFeed(self, r, "getSystemProxyInfo", std::move(detail));
  });
  AddRow("getProxyUsageInfo", [](UIRequestDispatcher& self, const Request& r) {
    auto* connect = self.UI().GetHandler<ConnectSettingHandler>(kConnectSettingHandler);
    if (!connect) return;
    // The proxy and the flag come from one call, and the proxy's fields are sent whether or not
    // the flag says it is in use.
    const auto [proxy, inUse] = connect->GetProxyUsageInfo();
    Json::Value detail(Json::objectValue);
    detail["UsingProxy"] = inUse;
    detail["Type"] = Text(ProxyTypeToString(proxy.kind));
    detail["Server"] = Text(proxy.host);
    detail["Port"] = Text(proxy.port);
    detail["Username"] = Text(proxy.userName);
    detail["Password"] = Text(proxy.password);
    detail["IsProxyValid"] = proxy.IsValid();
    ReplyWithLineFeed(self, r, "getProxyUsageInfo", std::move(detail));
  });
  AddRow("connectManualProxy", [](UIRequestDispatcher& self, const Request& r) {
    auto* connect = self.UI().GetHandler<ConnectSettingHandler>(kConnectSettingHandler);
    if (!connect) return;
    // Every key is read before anything changes: a bad detail changes nothing.
    const nlohmann::json& detail = r.message.at("detail");
    // Filled from the request alone: all five fields are required strings, the port included, so a
    // numeric serverPort throws.
    NetworkProxy proxy;
    proxy.kind = ProxyTypeFromString(Ansi(detail.at("proxyType").get<std::string>()));
    proxy.host = Ansi(detail.at("serverIp").get<std::string>());
    proxy.port = Ansi(detail.at("serverPort").get<std::string>());
    proxy.userName = Ansi(detail.at("userId").get<std::string>());
    proxy.password = Ansi(detail.at("password").get<std::string>());
    // This flag arrives as a string, and exactly "true" counts: "True" or "1" gives false, and a
    // JSON boolean throws. disconnectProxy below takes the same key as a real boolean.
    const bool fromSystemProxy = detail.at("fromSystemProxy").get<std::string>() == "true";
    // The two switches are set as a pair so that one mode replaces the other. This happens before
    // the test, and the row does not turn them back when the test reports a failure.
    connect->SetUseManualProxy(true);
    connect->SetUseSystemProxy(false);
    // The answer is the test's own word as plain text, with no action and detail around it.
    self.ReplyText(r, Text(connect->TestProxyConnection(proxy, fromSystemProxy)));
  });
  AddRow("connectSystemProxy", [](UIRequestDispatcher& self, const Request& r) {
    auto* connect = self.UI().GetHandler<ConnectSettingHandler>(kConnectSettingHandler);
    if (!connect) return;
    // The detail is optional here: without it the stored credentials are used. If it is present it
    // must hold both username and password as strings.
    const bool given = r.message.contains("detail");
    std::optional<std::pair<CStringA, CStringA>> typed;
    if (given) {
      const nlohmann::json& detail = r.message.at("detail");
      // Read before the switches below change, so a bad detail throws while the proxy mode is
      // still the old one.
      typed.emplace(Ansi(detail.at("username").get<std::string>()), Ansi(detail.at("password").get<std::string>()));
    }
    connect->SetUseSystemProxy(true);
    connect->SetUseManualProxy(false);
    NetworkProxy proxy = SystemProxy();
    // Credentials are added when there is a proxy address to use them with; a blank proxy is still
    // passed to the test, without them.
    if (!proxy.IsBlank()) {
      // Typed credentials win over the stored ones. They are used for this test and are not stored
      // by this row.
      const auto [user, password] = typed ? *typed : connect->GetSystemProxyAuthInfo();
      proxy.userName = user;
      proxy.password = password;
    }
    // The second argument marks the proxy as the system's, the same flag that connectManualProxy
    // reads from its request.
    const CStringA word = connect->TestProxyConnection(proxy, true);
    // useInputAuthInfo tells whether the request carried a detail. Like connectManualProxy, this
    // reply has no action; it is an object with these two keys.
    const nlohmann::json reply{{"result", Text(word)}, {"useInputAuthInfo", given}};
    self.ReplyText(r, reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  });
  AddRow("disconnectProxy", [](UIRequestDispatcher& self, const Request& r) {
    auto* connect = self.UI().GetHandler<ConnectSettingHandler>(kConnectSettingHandler);
    if (!connect) return;
    // The flag must be a JSON boolean; the string form that connectManualProxy expects would
    // throw.
    connect->DisconnectProxy(r.message.at("detail").at("fromSystemProxy").get<bool>());
  });
  AddRow("applyProxy", [](UIRequestDispatcher& self, const Request&) {
    if (auto* connect = self.UI().GetHandler<ConnectSettingHandler>(kConnectSettingHandler)) connect->ApplyProxy();
  });
  AddRow("canAccessService", [](UIRequestDispatcher& self, const Request& r) {
    // The check is a static call, so this row answers without any handler. The outer braces make
    // the detail an object with one key.
    self.Reply(r, nlohmann::json{{"CanAccessService", CConditionalAccessPolicy::CanAccessService(false, true, true)}});
  });
  AddRow("capRefresh", [](UIRequestDispatcher& self, const Request&) {
    if (auto* policy = self.UI().GetHandler<CCAPSettingHandler>(kCAPSettingHandler)) policy->Refresh();
  });
  AddRow("capLogout", [](UIRequestDispatcher& self, const Request&) {
    // Despite the action's name, the call made is LoginOtherAccounts on the policy handler;
    // nothing is answered.
    if (auto* policy = self.UI().GetHandler<CCAPSettingHandler>(kCAPSettingHandler)) policy->LoginOtherAccounts();
  });
}
