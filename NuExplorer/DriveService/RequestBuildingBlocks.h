// Small pieces shared by the drive service's calls: query parameters of
// request addresses, the client mode, integers of JSON replies and two text
// helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/MFC/CString.h"

namespace Json {
class Value;
}

// What a drive-service manager was made for; sent as "clientMode".
enum ServiceType : std::int32_t {
  ServiceTypeNone = 0,
  ServiceTypeMount = 1,  // the virtual drive: "mount"
  ServiceTypeSync = 2,   // folder sync: "sync"
};

// The address with "key=value" appended after "?" (or "&" when it already
// holds a "?"). An empty address or key leaves the address as it is. The
// value is percent-encoded (UTF-8), so a "+", "&" or "=" of a server's
// cursor or id stays part of the value.
CString AddQueryParameter(const CString& address, const CString& key, const CString& value);
// "clientMode" "mount" or "sync" for service types 1 and 2; other types
// leave the address as it is.
CString AddClientModeParameter(const CString& address, std::int32_t serviceType);

// The member as a signed 32-bit integer; the default for an empty key, a
// missing member, a string, a number outside the range or with a fraction.
std::int32_t GetJsonInt(const Json::Value& object, const std::string& key, std::int32_t defaultValue);
// The member as a signed 64-bit integer (an integer, or a real without
// fraction inside the range); 0 for anything else or an empty key.
std::int64_t GetJsonInt64Member(const Json::Value& object, const std::string& key);

// A file name as UTF-8 for a request body; false for one that has no UTF-8
// form (a lone surrogate), which no request may carry in a changed form.
bool NameToUtf8(const CString& name, std::string& utf8);

// A copy with A-Z lowered (the C locale's tolower per character).
std::u16string ToLowerCopy(std::u16string_view text);
// Appends every maximal run of text free of the delimiters to tokens.
void SplitAnyOf(std::u16string_view text, std::u16string_view delimiters, std::vector<std::u16string>& tokens);
