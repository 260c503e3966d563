/*
 * Builds the script messages that change controls on the first login page. Each builder fills one
 * JSON object with just the controls it wants changed and hands it to Envelope, where the wrapping
 * and the conversion to UTF-16 happen, so a control left out is not mentioned to the page at all.
 * Texts are converted to UTF-8 first, the form the JSON values hold. The department builders can
 * have nothing to say, so they return a flag and fill an output argument, taking the selection
 * from SdkConfiguration.
 */
#include "loginsdk/PageMessages.h"

#include <vector>

#include "webview/JsonText.h"
#include "loginsdk/LoginReplies.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/TextUtil.h"

namespace LoginSDK {
namespace {

// The second write escapes the quotes of the first: {"type":"modifyUI"} would leave here as
// "{\"type\":\"modifyUI\"}", a JSON string whose content is itself JSON. Dropping either write
// changes the form of every message.
std::u16string Envelope(const Json::Value& data) {
  Json::Value envelope(Json::objectValue);
  envelope["type"] = "modifyUI";
  envelope["data"] = data;
  const Json::Value asString(WriteCompactJson(envelope));
  return Utf8ToUtf16OrBytes(WriteCompactJson(asString));
}

Json::Value Data() { return Json::Value(Json::objectValue); }

// One name fills all three language fields, as the caller has a single name for each department.
// JSON keys are case-sensitive, so the small n of the first name key matters.
Json::Value Department(const std::u16string& code, const std::u16string& name) {
  Json::Value department(Json::objectValue);
  department["departmentCode"] = Utf16ToUtf8(code);
  department["nameJpn"] = Utf16ToUtf8(name);
  department["NameEng"] = Utf16ToUtf8(name);
  department["NameKor"] = Utf16ToUtf8(name);
  return department;
}

// With an empty list, message is left untouched and false comes back, even when a department is
// selected. The selection is a separate read of the configuration from the one that gave the list,
// so the two can differ if the configuration changes in between.
bool DepartmentMessage(const std::vector<ConnectionService>& services, std::u16string& message) {
  std::u16string code, name;
  const bool selected = SdkConfiguration::GetInstance().GetSelectedDepartment(code, name) && !code.empty();
  if (services.empty()) return false;
  Json::Value data = Data();
  data["departmentList"] = Json::Value(Json::arrayValue);
  for (const ConnectionService& entry : services)
    data["departmentList"].append(Department(entry.mailDomain, entry.serviceName));
  if (selected) data["setselecteddepart"] = Department(code, name);
  data["setErrorText"] = "";
  message = Envelope(data);
  return true;
}

}  // namespace

std::u16string BuildClearInputMessage() {
  Json::Value data = Data();
  data["setEditText"] = "";
  data["setErrorText"] = "";
  return Envelope(data);
}

std::u16string BuildEnableLoginButtonMessage(bool enable) {
  Json::Value data = Data();
  data["enableLoginButton"] = enable;
  return Envelope(data);
}

std::u16string BuildInitLoginMessage(const std::u16string& editText, const std::u16string& tipsText,
                                     const std::u16string& errorText, const std::u16string& idTipIcon,
                                     bool showCaption, bool showKeepLogin, bool showTerms, int32_t tabSelectMode,
                                     const std::u16string& countryNumber) {
  Json::Value data = Data();
  data["setEditText"] = Utf16ToUtf8(editText);
  data["setTipsText"] = Utf16ToUtf8(tipsText);
  data["setErrorText"] = Utf16ToUtf8(errorText);
  data["showIDTipIcon"] = Utf16ToUtf8(idTipIcon);
  data["enableLoginButton"] = true;
  data["showCaption"] = showCaption;
  data["showKeepLogin"] = showKeepLogin;
  data["showTerms"] = showTerms;
  data["tab_select_mode"] = tabSelectMode;
  if (!countryNumber.empty()) data["setCountryNumber"] = Utf16ToUtf8(countryNumber);
  return Envelope(data);
}

std::u16string BuildEditTextMessage(const std::u16string& text) {
  Json::Value data = Data();
  data["setEditText"] = Utf16ToUtf8(text);
  return Envelope(data);
}

std::u16string BuildErrorTextMessage(const std::u16string& text) {
  Json::Value data = Data();
  data["setErrorText"] = Utf16ToUtf8(text);
  return Envelope(data);
}

std::u16string BuildKeepLoginMessage(bool keep) {
  Json::Value data = Data();
  data["setKeepLogin"] = keep;
  return Envelope(data);
}

// Unlike the initial message, this one sends the country number even when it is empty.
std::u16string BuildPhoneInputMessage(const std::u16string& phoneNumber, const std::u16string& countryNumber) {
  Json::Value data = Data();
  data["setEditText"] = Utf16ToUtf8(phoneNumber);
  data["setCountryNumber"] = Utf16ToUtf8(countryNumber);
  data["setErrorText"] = "";
  return Envelope(data);
}

std::u16string BuildNoPermissionAlertMessage(bool show) {
  Json::Value data = Data();
  data["showNoPermissionAlert"] = show;
  return Envelope(data);
}

std::u16string BuildIdTipIconMessage(const std::u16string& socialLoginMode) {
  Json::Value data = Data();
  data["showIDTipIcon"] = socialLoginMode == u"tavvoId"   ? "tavvoId"
                          : socialLoginMode == u"ribboId" ? "ribboId"
                                                          : "";
  return Envelope(data);
}

bool BuildDepartmentMessage(std::u16string& message) {
  return DepartmentMessage(SdkConfiguration::GetInstance().GetConnectionServices(), message);
}

bool BuildLocalDepartmentMessage(std::u16string& message) {
  std::vector<ConnectionService> entries;
  LoadLocalDomains(entries);
  std::u16string code, name;
  // Puts the selection itself on offer: with no local domain but a selected department, the list
  // has this one entry and the message is still built. DepartmentMessage reads only mailDomain and
  // serviceName of an entry.
  if (SdkConfiguration::GetInstance().GetSelectedDepartment(code, name) && !code.empty())
    entries.push_back(ConnectionService{code, code, code, name});
  return DepartmentMessage(entries, message);
}

}  // namespace LoginSDK
