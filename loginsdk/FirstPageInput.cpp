/*
 * Turns a login click's JSON into account data and a domain-check reply into reports plus a next
 * step. Neither function keeps state or performs the step: the caller acts on the returned struct.
 * Input that fits no known form gives a default result rather than an error.
 */
#include "loginsdk/FirstPageInput.h"

#include <json/value.h>

#include <memory>

#include "webview/JsonText.h"
#include "loginsdk/LoginReplies.h"
#include "loginsdk/TextUtil.h"

namespace LoginSDK {
namespace {

// Empty text passes too.
bool OnlyPhoneCharacters(const std::u16string& text) {
  for (char16_t c : text)
    if (!((c >= u'0' && c <= u'9') || c == u'-' || c == u' ')) return false;
  return true;
}

std::string Text(const Json::Value& data, const char* key) {
  // A missing key reads as a null value here, which is no string and so gives "".
  const Json::Value& v = data[key];
  return v.isString() ? v.asString() : std::string();
}

// Empty means absent or of another type, which keeps "not sent" apart from false. Numbers count as
// true unless 0.
std::optional<bool> Flag(const Json::Value& data, const char* key) {
  if (!data.isMember(key)) return std::nullopt;
  const Json::Value& v = data[key];
  if (v.isBool()) return v.asBool();
  if (v.isNumeric()) return v.asDouble() != 0;
  return std::nullopt;
}

}  // namespace

LoginClickInput ReadLoginClick(const Json::Value& data, int32_t serviceName) {
  LoginClickInput input;
  if (!data.isObject()) return input;
  std::string account, country;
  // Both keys must be present; when the department keys come along as well, this pair wins.
  if (data.isMember("phoneOrEmail") && data.isMember("keepLogin")) {
    account = Text(data, "phoneOrEmail");
    country = Text(data, "countryCode");
    input.keepLogin = Flag(data, "keepLogin");
    if (data.isMember("tab_select") && serviceName == 4) input.tabMode = 0;
  } else if (data.isMember("departmentCode") && data.isMember("NameKor")) {
    const std::string code = Text(data, "departmentCode");
    if (code.empty()) {
      input.departmentMissing = true;
      return input;
    }
    // Code "77" with name "Sales" gives country "77@Sales" and account "id@77"; the letters in
    // "id" keep it from being taken for a phone number below.
    country = code + "@" + Text(data, "NameKor");
    account = "id@" + code;
    input.keepLogin = Flag(data, "keepLogin");
    if (data.isMember("tab_select") && serviceName == 4) input.tabMode = 1;
  }
  input.account = Utf8ToUtf16(account);
  input.countryCode = Utf8ToUtf16(country);
  // With country "82", "010-1234 5678" becomes "01012345678" and login type 1. A "+" or a letter
  // leaves the account unchanged with type 0.
  if (!input.countryCode.empty() && OnlyPhoneCharacters(input.account)) {
    std::u16string digits;
    for (char16_t c : input.account)
      if (c != u'-' && c != u' ') digits += c;
    input.account = digits;
    input.loginType = 1;
  }
  return input;
}

std::u16string BuildLoginClickAck() {
  Json::Value inner(Json::objectValue);
  inner["error"] = true;
  Json::Value ack(Json::objectValue);
  ack["type"] = "loginClickAck";
  // The inner object is stored as text, so the receiver has to parse twice.
  ack["data"] = WriteCompactJson(inner);
  return Utf8ToUtf16(WriteCompactJson(ack));
}

DomainCheckDecision DecideDomainCheck(const std::u16string& reply) {
  DomainCheckDecision d;
  d.reports.push_back({1, 0, u"Check domain response:" + reply});
  auto params = std::make_shared<CheckDomainParamsV2>();
  if (!ParseCheckDomainResponse(reply, params)) {
    d.reports.push_back({0, 0, u"analyze server response error[check]"});
    d.reports.push_back({2, 0, u"analyze server response error[check]" + reply});
    return d;
  }
  // The order decides: an external browser wins even when the domain is also valid. The branches
  // after these two only report and leave next at None.
  if (params->isUsingExternalBrowser) {
    d.reports.push_back({1, 13, u"Login turn to SSO Extern Logic"});
    d.next = DomainCheckDecision::Next::ExternalBrowser;
  } else if (params->isValid) {
    d.reports.push_back({1, 14, u""});
    d.next = DomainCheckDecision::Next::LoginPage;
  } else if (params->isMailDomain) {
    d.reports.push_back({0, 8, reply});
  } else if (params->phoneLoginResource) {
    d.reports.push_back({0, 7, reply});
  } else {
    d.reports.push_back({0, 4, u""});
  }
  return d;
}

}  // namespace LoginSDK
