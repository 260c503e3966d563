/*
 * Wraps jsoncpp's reader and writer with fixed settings and reads single members as text.
 */
#include "webview/JsonText.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

namespace LoginSDK {

bool ParseJson(const std::string& text, Json::Value& value) {
  value = Json::Value();
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
    // A failed parse can leave a partly filled value behind, so it is cleared again.
    value = Json::Value();
    return false;
  }
  return true;
}

std::string WriteCompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value) + "\n";
}

std::string JsonMemberText(const Json::Value& object, const char* key) {
  if (!object.isObject()) return {};
  const Json::Value& member = object[key];
  if (member.isString()) return member.asString();
  if (member.isInt64()) return std::to_string(member.asInt64());
  // Reached only by integers above the signed 64-bit range, from 9223372036854775808 on.
  if (member.isUInt64()) return std::to_string(member.asUInt64());
  if (member.isNumeric() || member.isBool()) return member.asString();
  return {};
}

}  // namespace LoginSDK
