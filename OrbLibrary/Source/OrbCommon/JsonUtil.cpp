/*
 * Wraps jsoncpp for reading string members, writing compact text and parsing, and works out the
 * display scale from the system DPI. Parsing has two levels: ParseJsonString trims and screens the
 * text, then hands it to ParseJson, which runs the reader and turns its exceptions into a false
 * result.
 */
#include "OrbCommon/JsonUtil.h"

#include <json/json.h>

#include <cctype>
#include <memory>
#include <sstream>

#include "OrbCommon/LegacyLog.h"
#include "Platform/Shell/Display.h"

std::string GetJsonStringMember(const Json::Value& object, const std::string& key, std::string defaultValue) {
  if (key.empty()) return defaultValue;
  try {
    if (!object.isObject()) return defaultValue;
    // The key is passed as a byte range, and a missing member comes back as null without being
    // added to the object.
    const Json::Value* member = object.find(key.data(), key.data() + key.size());
    if (member && member->isString()) return member->asString();
  } catch (...) {
  }
  return defaultValue;
}

namespace OrbCommon {

CStringA JsonToString(Json::Value value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["commentStyle"] = "None";
  // Text as UTF-8 bytes, never as \u escapes.
  builder["emitUTF8"] = true;
  std::string text = Json::writeString(builder, value);
  return CStringA(text.c_str(), static_cast<int>(text.size()));
}

bool ParseJson(const char* text, int length, Json::Value* value, CStringA* errors) {
  if (!value) return false;
  if (!text || length < 0) length = 0;
  static const char kEmpty[] = "";
  // A null text is parsed as an empty one, so the reader gets valid pointers.
  if (!text) text = kEmpty;
  // The default settings, built once; making a reader only reads them.
  static const Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string messages;
  bool ok = false;
  try {
    // jsoncpp throws, for instance, when values are nested beyond its stack limit; the exception
    // text then serves as the message.
    ok = reader->parse(text, text + length, value, &messages);
  } catch (const std::exception& e) {
    ok = false;
    messages = e.what();
  }
  if (errors) *errors = CStringA(messages.c_str(), static_cast<int>(messages.size()));
  return ok;
}

bool ParseJsonString(CStringA& text, Json::Value* value, CStringA* errors) {
  const std::string& s = text.Str();
  std::size_t end = s.size();
  while (end > 0 && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
  std::size_t begin = 0;
  while (begin < end && std::isspace(static_cast<unsigned char>(s[begin]))) ++begin;
  // The caller's text stays trimmed even when the result is false. The two early returns below
  // leave *value and *errors untouched.
  text = CStringA(std::string(s, begin, end - begin));
  if (text.IsEmpty()) return false;
  if (text[0] != '[' && text[0] != '{') return false;
  return ParseJson(text.GetString(), text.GetLength(), value, errors);
}

float GetDpiScale(float defaultScale) {
  std::optional<UINT> dpi = Platform::GetSystemDpi();
  if (dpi) {
    // 96 DPI is scale 1, so 144 DPI gives 1.5.
    float scale = static_cast<float>(*dpi / 96.0);
    if (g_logOutputFlags)
      WriteLog(u"Info", u"GetDpiForSystem returns dpi: %d, scale: %f", static_cast<int>(*dpi), static_cast<double>(scale));
    return scale;
  }
  if (g_logOutputFlags)
    WriteLog(u"Error", u"GetDpiForSystem is unavailable, use default scale: %f", static_cast<double>(defaultScale));
  return defaultScale;
}

}  // namespace OrbCommon
