#include <Poco/UnicodeConverter.h>

#include "Platform/Text/CodePage.h"
#include "upgrader/SystemUtil.h"

std::string WideToUtf8(std::u16string_view text) {
  text = text.substr(0, text.find(u'\0'));
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), needed, nullptr, nullptr);
  return out;
}

std::u16string Utf8ToWideSys(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), needed);
  return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  Poco::UnicodeConverter::convert(reinterpret_cast<const Poco::UTF16Char*>(text.data()), text.size(), out);
  return out;
}

std::u16string Utf8ToUtf16(const std::string& text) {
  Poco::UTF16String converted;
  Poco::UnicodeConverter::convert(text.data(), text.size(), converted);
  return std::u16string(converted.begin(), converted.end());
}
