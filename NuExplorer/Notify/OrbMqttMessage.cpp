#include "NuExplorer/Notify/OrbMqttMessage.h"

#include <json/json.h>

#include <algorithm>
#include <cstdint>

#include "OrbCommon/LegacyLog.h"
#include "Platform/Text/CodePage.h"

namespace {

std::u16string Wide(std::string_view utf8) { return Platform::Utf8ToUtf16(utf8); }

// Reads the body with the classic reader's default features: comments
// allowed, any root, text after the first value ignored. With objectRoot, a
// root other than an object or null (read as an empty object) is refused.
bool ParseBody(std::string_view body, const CString& tag, bool objectRoot, Json::Value& root) {
  if (body.empty()) {
    if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(tag, _T("msgBody is empty"));
    return false;
  }
  Json::Reader reader;
  if (!reader.parse(body.data(), body.data() + body.size(), root, false) ||
      (objectRoot && !root.isObject() && !root.isNull())) {
    if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(tag, _T("Parse mqtt msg failed"));
    return false;
  }
  return true;
}

// The leading decimal number of the text (white space and a sign before it
// allowed), 0 without one; out-of-range values saturate.
std::int32_t LeadingInteger(const std::string& text) {
  std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
  if (at == std::string::npos) return 0;
  const bool negative = text[at] == '-';
  if (text[at] == '+' || text[at] == '-') ++at;
  std::int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > INT32_MAX) {
      value = static_cast<std::int64_t>(INT32_MAX) + 1;
      break;
    }
  }
  if (negative) value = -value;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

void ReadText(const Json::Value& object, const char* key, std::u16string& out) {
  const Json::Value& value = object[key];
  if (value.isString()) out = Wide(value.asString());
}

// Appends the elements of an array as texts; false when one of them is an
// array or an object.
bool ReadList(const Json::Value& object, const char* key, std::vector<std::u16string>& out) {
  const Json::Value& value = object[key];
  if (!value.isArray()) return true;
  for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
    const Json::Value& element = value[i];
    if (element.isArray() || element.isObject()) return false;
    // asString writes integers in decimal, reals with 17 significant digits,
    // booleans as "true"/"false" and null as empty text.
    out.push_back(Wide(element.asString()));
  }
  return true;
}

}  // namespace

bool IsUpdateNoticeTopic(std::string_view topic) { return topic.find(kUpdateNoticeTopicPrefix) != std::string_view::npos; }

bool ParseMqttMessage(std::string_view topic, std::string_view body, std::shared_ptr<OrbMqttBaseMsg>& message) {
  if (IsUpdateNoticeTopic(topic)) {
    auto notice = std::make_shared<OrbMqttUpdateMsg>();
    notice->topic = Wide(topic);
    message = notice;
    return ParseMqttUpdateMsg(body, *notice);
  }
  auto drive = std::make_shared<OrbMqttMessage>();
  drive->topic = Wide(topic);
  message = drive;
  return ParseMqttDriveMessage(body, *drive);
}

bool ParseMqttDriveMessage(std::string_view body, OrbMqttMessage& message) {
  const CString tag = _T("ParseMqttDriveMessage");
  if (!body.empty() && OrbCommon::g_logOutputFlags) {
    OrbCommon::WriteLog(tag, _T("MQTTNOTI=topic:%s  message:%s\n"), message.topic.c_str(),
                        Wide(body).c_str());
  }
  Json::Value root;
  if (!ParseBody(body, tag, true, root)) return false;

  ReadText(root, "action", message.action);
  ReadText(root, "ownerId", message.ownerId);
  ReadText(root, "data", message.data);
  bool ok = ReadList(root, "target", message.targets) && ReadList(root, "targetPath", message.targetPaths) &&
            ReadList(root, "targetId", message.targetIds);
  if (ok) {
    ReadText(root, "clientKey", message.clientKey);
    const Json::Value& location = root["resourceLocation"];
    if (location.isString()) message.resourceLocation = LeadingInteger(location.asString());
    const Json::Value& detail = root["detail"];
    if (detail.isObject()) {
      auto block = std::make_shared<Detail>();
      ReadText(detail, "userName", block->userName);
      ReadText(detail, "actionName", block->actionName);
      ReadText(detail, "resourceName", block->resourceName);
      ReadText(detail, "targetSrc", block->targetSrc);
      ReadText(detail, "targetDst", block->targetDst);
      ReadText(detail, "auto-login", block->autoLogin);
      ReadText(detail, "kickoutReason", block->kickoutReason);
      message.detail = std::move(block);
    } else if (!detail.isNull()) {
      ok = false;
    }
  }
  if (!ok) {
    if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(tag, _T("Parse mqtt msg failed"));
    return false;
  }
  return true;
}

bool ParseMqttUpdateMsg(std::string_view body, OrbMqttUpdateMsg&) {
  Json::Value root;
  return ParseBody(body, _T("ParseMqttUpdateMsg"), false, root);
}
