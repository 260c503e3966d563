/*
 * Turns JSON reply bodies from the authentication service into the component's records. Both
 * parsers work the same way: the UTF-16 body is checked and converted to UTF-8, parsed, and its
 * members are gathered in a local value that is handed over only after the last step that may
 * reject the reply. The helpers signal bad text or a bad type by throwing, and each parser turns
 * that into false. The connection list also takes in the local domains from the login cache before
 * it is stored in the shared SdkConfiguration together with its status.
 */
#include "loginsdk/LoginReplies.h"

#include <exception>
#include <stdexcept>

#include "webview/JsonText.h"
#include "loginsdk/LocalFiles.h"
#include "loginsdk/TextUtil.h"

namespace LoginSDK {
namespace {

// The reply's UTF-8 form; a lone surrogate cannot be converted.
std::string ReplyUtf8(const std::u16string& body) {
  // A high surrogate followed by a low one is stepped over as a pair: D83D DE00 passes. Any other
  // unit in D800..DFFF throws, such as a high one at the very end or a low one with nothing before
  // it.
  for (size_t i = 0; i < body.size(); ++i) {
    const char16_t u = body[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < body.size() && body[i + 1] >= 0xDC00 && body[i + 1] < 0xE000) {
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      throw std::range_error("bad conversion");
    }
  }
  return Utf16ToUtf8(body);
}

// A JSON text in UTF-16; a surrogate code point (a "\udc00" escape) is no
// character.
std::u16string Text(const std::string& utf8) {
  // U+D800..U+DFFF would be encoded as ED A0 80..ED BF BF, so ED followed by a byte in A0..BF is
  // the mark to look for. ED 9F BF, which is U+D7FF, passes because 9F & E0 is 80.
  for (size_t i = 0; i + 1 < utf8.size(); ++i)
    if (static_cast<unsigned char>(utf8[i]) == 0xED && (static_cast<unsigned char>(utf8[i + 1]) & 0xE0) == 0xA0)
      throw std::range_error("bad conversion");
  return Utf8ToUtf16(utf8);
}

void CopyResource(const Json::Value& value, std::shared_ptr<PhoneLoginResource>& resource) {
  // The record is made before the type test, so a null value still leaves the caller with a
  // record: an empty one if there was none, otherwise the one it had with its texts unchanged.
  if (!resource) resource = std::make_shared<PhoneLoginResource>();
  if (!value.isObject()) return;
  // Members are taken one by one; one that is absent or not a string keeps the text already in the
  // record.
  if (value["code"].isString()) resource->code = Text(value["code"].asString());
  if (value["data"].isString()) resource->data = Text(value["data"].asString());
  if (value["message"].isString()) resource->message = Text(value["message"].asString());
}

// A member as text: a string as it is, a number as its decimal text; absent
// members keep `out`. Throws for values without a text form.
void ReadText(const Json::Value& element, const char* key, std::u16string& out) {
  // The element must be a JSON object, which the caller has checked before it calls. An array or
  // object as the member's value ends in the throw below and so rejects the whole list, not just
  // this service.
  if (!element.isMember(key)) return;
  const Json::Value& value = element[key];
  if (value.isString()) out = Text(value.asString());
  else if (value.isNumeric() || value.isBool() || value.isNull()) out = Text(JsonMemberText(element, key));
  else throw std::runtime_error("no text form");
}

}  // namespace

bool ParseCheckDomainResponse(const std::u16string& body, const std::shared_ptr<CheckDomainParamsV2>& params) {
  if (!params) return false;
  // Filled on a copy: a reply that fails half-way changes nothing.
  CheckDomainParamsV2 parsed = *params;
  try {
    Json::Value root;
    ParseJson(ReplyUtf8(body), root);
    if (!root.isObject()) return false;
    struct Flag {
      const char* key;
      bool CheckDomainParamsV2::*field;
    };
    // Pairs each JSON key with the field it fills. Only a real JSON boolean is copied: for
    // "isValid": 1 or "isValid": "true" the field keeps its earlier value.
    const Flag flags[] = {{"isValid", &CheckDomainParamsV2::isValid},
                          {"isSSODomain", &CheckDomainParamsV2::isSSODomain},
                          {"isMailDomain", &CheckDomainParamsV2::isMailDomain},
                          {"isUsingExternalBrowser", &CheckDomainParamsV2::isUsingExternalBrowser},
                          {"isFidoEnabled", &CheckDomainParamsV2::isFidoEnabled}};
    for (const Flag& flag : flags)
      if (root[flag.key].isBool()) parsed.*flag.field = root[flag.key].asBool();
    if (root["idcLocation"].isString()) parsed.idcLocation = Text(root["idcLocation"].asString());
    if (root["userId"].isString()) parsed.userId = Text(root["userId"].asString());
    for (auto [key, resource] : {std::pair{"phoneLoginResource", &parsed.phoneLoginResource},
                                 std::pair{"tempLoginResource", &parsed.tempLoginResource}}) {
      // This test has to come before root[key], because indexing a non-const Json::Value adds a
      // null member for a missing key. An absent resource would then look like an explicit null
      // and get a record made for it.
      if (!root.isMember(key)) continue;
      const Json::Value& value = root[key];
      if (value.isObject() || value.isNull()) {
        // A fresh record of its own, so the caller's is never half-written.
        if (*resource) *resource = std::make_shared<PhoneLoginResource>(**resource);
        CopyResource(value, *resource);
      }
    }
  } catch (const std::exception&) {
    // Texts that are not UTF-8 (or lone surrogates) make the reply unusable.
    return false;
  }
  *params = std::move(parsed);
  return true;
}

bool ParseConnectionServices(const std::u16string& body) {
  SdkConfiguration& config = SdkConfiguration::GetInstance();
  std::vector<ConnectionService> services;
  try {
    Json::Value root;
    ParseJson(ReplyUtf8(body), root);
    if (!root.isObject()) throw std::runtime_error("not an object");
    // A missing or null "services" counts as an empty list, so the call still succeeds and stores
    // just the local domains.
    const Json::Value list = root.get("services", Json::Value(Json::arrayValue));
    if (!list.isArray() && !list.isNull()) throw std::runtime_error("services is no list");
    for (const Json::Value& element : list) {
      if (!element.isObject()) throw std::runtime_error("service is no object");
      ConnectionService service;
      ReadText(element, "domainId", service.domainId);
      ReadText(element, "mailDomain", service.mailDomain);
      ReadText(element, "serviceKey", service.serviceKey);
      ReadText(element, "serviceName", service.serviceName);
      services.push_back(std::move(service));
    }
  } catch (const std::exception&) {
    // The new list is dropped whole, even when the failure came at its last element.
    config.SetDepartmentResult(500);
    return false;
  }
  // Done after the try block, so the local domains follow the services of the reply and are read
  // only for a reply that was accepted.
  LoadLocalDomains(services);
  config.SetConnectionServices(services);
  config.SetDepartmentResult(200);
  return true;
}

bool LoadLocalDomains(std::vector<ConnectionService>& list) {
  const std::string value =
      ReadLoginCacheValue(u"loginsdk", u"localdomain", SdkConfiguration::GetInstance().GetUserDataFolder());
  // A value of "a.com;b.com" appends two services, named a.com and b.com, behind what the list
  // already holds.
  for (const std::string& piece : SplitByChar(value, ';')) {
    const std::u16string name = Utf8ToUtf16OrBytes(piece);
    list.push_back(ConnectionService{name, name, name, name});
  }
  return false;
}

}  // namespace LoginSDK
