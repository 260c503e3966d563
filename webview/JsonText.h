// JSON texts of the login component (jsoncpp): parsing a reply and the
// compact form it sends, members in ascending byte order of their keys and
// one LF at the end.
#pragma once

#include <json/value.h>

#include <string>

namespace LoginSDK {

// False when the text is not JSON; the value is then null.
bool ParseJson(const std::string& text, Json::Value& value);
std::string WriteCompactJson(const Json::Value& value);
// The member of an object as text (a number as its decimal text); "" when
// the value is no object, the member is missing or has no text form.
std::string JsonMemberText(const Json::Value& object, const char* key);

}  // namespace LoginSDK
