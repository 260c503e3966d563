// JSON text helpers over jsoncpp, and the display scale.
//
// Json::Value is only declared here; callers that build or read values
// include <json/json.h> themselves.
#pragma once

#include <string>

#include "Platform/MFC/CString.h"

namespace Json {
class Value;
}

// The member's text when the object has a string member of that name, else
// the default (also for an empty key, a value that is not an object, or any
// jsoncpp exception).
std::string GetJsonStringMember(const Json::Value& object, const std::string& key, std::string defaultValue);

namespace OrbCommon {

// Compact one-line JSON text (no indentation, no comments).
CStringA JsonToString(Json::Value value);

// Parses length bytes at text into *value; the reader's messages go to
// *errors when given (empty on success).
bool ParseJson(const char* text, int length, Json::Value* value, CStringA* errors);

// Trims white space around text in place, then parses it when it is an
// object or an array; anything else (empty, a bare string, number or literal)
// gives false without parsing.
bool ParseJsonString(CStringA& text, Json::Value* value, CStringA* errors);

// System DPI / 96, or the default when the system does not tell its DPI.
float GetDpiScale(float defaultScale);

}  // namespace OrbCommon
