/*
 * Builds request addresses and reads integers out of JSON replies, turning bad input into a
 * default or an unchanged address instead of an exception. The client mode goes through the
 * general query helper, so both share its choice of separator and its encoding. The text helpers
 * keep no state and work on UTF-16 units.
 */
#include "NuExplorer/DriveService/RequestBuildingBlocks.h"

#include <json/json.h>

#include <cctype>

#include "OrbCommon/UrlText.h"
#include "Platform/Text/CodePage.h"

CString AddQueryParameter(const CString& address, const CString& key, const CString& value) {
  CString result = address;
  if (address.IsEmpty() || key.IsEmpty()) return result;
  // Calls can be chained: "/list" becomes "/list?a=1" and then "/list?a=1&b=2". Only the value is
  // encoded, so a key must already be fit for an address.
  result += address.Find(u'?') >= 0 ? u"&" : u"?";
  result += key;
  result += u"=";
  result += OrbCommon::UrlEncode(value);
  return result;
}

bool NameToUtf8(const CString& name, std::string& utf8) {
  utf8.clear();
  if (name.IsEmpty()) return true;
  // The first call only measures. WC_ERR_INVALID_CHARS makes a lone surrogate fail here instead of
  // turning into a replacement character, and the explicit length keeps a terminator out of the
  // count.
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name.GetString(), name.GetLength(), nullptr, 0,
                                       nullptr, nullptr);
  if (size <= 0) return false;
  utf8.resize(static_cast<std::size_t>(size));
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name.GetString(), name.GetLength(), utf8.data(), size,
                             nullptr, nullptr) == size;
}

CString AddClientModeParameter(const CString& address, std::int32_t serviceType) {
  if (serviceType == ServiceTypeMount) return AddQueryParameter(address, u"clientMode", u"mount");
  if (serviceType == ServiceTypeSync) return AddQueryParameter(address, u"clientMode", u"sync");
  return address;
}

std::int32_t GetJsonInt(const Json::Value& object, const std::string& key, std::int32_t defaultValue) {
  if (key.empty()) return defaultValue;
  try {
    // The type is tested first because isMember throws on a value that is neither an object nor
    // null.
    if (!object.isObject() || !object.isMember(key)) return defaultValue;
    const Json::Value& member = object[key];
    // Integers, unsigned integers and integral reals inside the range.
    if (member.isInt()) return member.asInt();
  } catch (const std::exception&) {
  }
  return defaultValue;
}

std::int64_t GetJsonInt64Member(const Json::Value& object, const std::string& key) {
  if (key.empty()) return 0;
  try {
    if (!object.isObject() || !object.isMember(key)) return 0;
    const Json::Value& member = object[key];
    // A real such as 3.0 passes and gives 3, while 3.5 falls through to 0.
    if (member.isInt64()) return member.asInt64();
  } catch (const std::exception&) {
  }
  return 0;
}

std::u16string ToLowerCopy(std::u16string_view text) {
  std::u16string result(text);
  for (char16_t& c : result)
    if (c < 0x80) c = static_cast<char16_t>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

void SplitAnyOf(std::u16string_view text, std::u16string_view delimiters, std::vector<std::u16string>& tokens) {
  std::size_t start = 0;
  while (start < text.size()) {
    // Runs of delimiters yield no empty tokens: ",a,,b," split at "," gives "a" and "b", and the
    // trailing delimiter ends the loop through npos.
    start = text.find_first_not_of(delimiters, start);
    if (start == std::u16string_view::npos) return;
    std::size_t end = text.find_first_of(delimiters, start);
    if (end == std::u16string_view::npos) end = text.size();
    tokens.emplace_back(text.substr(start, end - start));
    start = end;
  }
}
