// {fmt} support for CString (printed as UTF-8) and CStringA (its bytes as
// they are), with the usual string format specifications.
#pragma once

#include <fmt/format.h>

#include <string>

#include "Platform/MFC/CString.h"

namespace Platform::Detail {
std::string Utf16ToUtf8ForFormat(const char16_t* text, std::size_t length);
}

template <>
struct fmt::formatter<CString> : fmt::formatter<fmt::string_view> {
  template <class FormatContext>
  auto format(const CString& s, FormatContext& ctx) const {
    std::string utf8 = Platform::Detail::Utf16ToUtf8ForFormat(s.GetString(), static_cast<std::size_t>(s.GetLength()));
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(utf8), ctx);
  }
};

template <>
struct fmt::formatter<CStringA> : fmt::formatter<fmt::string_view> {
  template <class FormatContext>
  auto format(const CStringA& s, FormatContext& ctx) const {
    return fmt::formatter<fmt::string_view>::format(
        fmt::string_view(s.GetString(), static_cast<std::size_t>(s.GetLength())), ctx);
  }
};
