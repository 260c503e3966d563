// {fmt} support for UTF-16 text in UTF-8 formats: std::u16string,
// std::u16string_view and char16_t arrays (u"..." literals) print as UTF-8,
// with the usual string format specifications (fill, alignment, width and
// precision count code points). Unpaired surrogates print as U+FFFD.
//
// {fmt} 9 accepts a std::basic_string or std::basic_string_view only as text
// of the format's own character type and refuses every other one before it
// looks for a formatter. The two UTF-16 types are therefore declared "not
// strings" to {fmt}; the one thing this takes away is passing them directly
// as a char16_t format string: wrap such a format in
// fmt::basic_string_view<char16_t> (or fmt::runtime) instead.
//
// A const char16_t* cannot be given a formatter ({fmt} refuses non-void
// pointers outright): pass std::u16string_view(p).
#pragma once

#include <fmt/core.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "Platform/Text/CodePage.h"

#if FMT_VERSION < 90000 || FMT_VERSION >= 100000
#error "FmtUtf16.h is written against {fmt} 9; check how this version maps string arguments"
#endif

template <>
struct fmt::detail::is_string<std::u16string> : std::false_type {};
template <>
struct fmt::detail::is_string<std::u16string_view> : std::false_type {};

template <>
struct fmt::formatter<std::u16string_view, char> : fmt::formatter<fmt::string_view, char> {
  template <class FormatContext>
  auto format(std::u16string_view text, FormatContext& ctx) const -> decltype(ctx.out()) {
    const std::string utf8 = Platform::Utf16ToUtf8(text);
    return fmt::formatter<fmt::string_view, char>::format(fmt::string_view(utf8), ctx);
  }
};

template <>
struct fmt::formatter<std::u16string, char> : fmt::formatter<std::u16string_view, char> {};

// A literal prints up to its first NUL.
template <std::size_t N>
struct fmt::formatter<char16_t[N], char> : fmt::formatter<std::u16string_view, char> {
  template <class FormatContext>
  auto format(const char16_t (&text)[N], FormatContext& ctx) const -> decltype(ctx.out()) {
    std::size_t n = 0;
    while (n < N && text[n]) ++n;
    return fmt::formatter<std::u16string_view, char>::format(std::u16string_view(text, n), ctx);
  }
};
