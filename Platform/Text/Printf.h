// printf-style formatting with the Microsoft C runtime's rules, behind
// CString::Format and the printf-style logging calls.
//
// In a wide format "%s" takes a wide string and "%S" a narrow one; in a narrow
// format the other way round. "%hs" is always narrow, "%ls" and "%ws" always
// wide; "%c"/"%C" likewise for characters. Size prefixes: "h", "hh", "l"
// (32 bits, as on Windows), "ll", "I64", "I32", "I" (pointer size), "z", "j",
// "t". Flags "-+ #0", width and precision (also "*"). Conversions d i u o x X
// c C s S p f F e E g G a A and "%%". "%n" is refused and writes nothing.
//
// Arguments are captured with their types (FormatArg), so a string argument
// is printed as the string it is even when the format names the other width,
// and a CString can be passed directly. Integers follow the format's size
// prefix: "%d" prints the low 32 bits as signed, "%I64u" all 64 as unsigned.
#pragma once

#include <concepts>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace Platform::Text {

struct FormatArg {
  enum class Kind : std::uint8_t { Signed, Unsigned, Double, NarrowString, WideString, Pointer };
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  Kind kind;
  union {
    std::int64_t i;
    std::uint64_t u;
    double d;
    const char* s;
    const char16_t* w;
    const void* p;
  };
  // Length of a string argument in units; npos for a NUL-terminated one.
  std::size_t length = npos;

  template <class T>
    requires(std::is_integral_v<T> && std::is_signed_v<T>)
  FormatArg(T v) : kind(Kind::Signed), i(static_cast<std::int64_t>(v)) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T>)
  FormatArg(T v) : kind(Kind::Unsigned), u(static_cast<std::uint64_t>(v)) {}
  template <class T>
    requires std::is_enum_v<T>
  FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
  FormatArg(double v) : kind(Kind::Double), d(v) {}
  FormatArg(float v) : kind(Kind::Double), d(v) {}
  FormatArg(const char* v) : kind(Kind::NarrowString), s(v) {}
  FormatArg(char* v) : kind(Kind::NarrowString), s(v) {}
  FormatArg(const char16_t* v) : kind(Kind::WideString), w(v) {}
  FormatArg(char16_t* v) : kind(Kind::WideString), w(v) {}
  FormatArg(std::string_view v) : kind(Kind::NarrowString), s(v.data()), length(v.size()) {}
  FormatArg(const std::string& v) : kind(Kind::NarrowString), s(v.data()), length(v.size()) {}
  FormatArg(std::u16string_view v) : kind(Kind::WideString), w(v.data()), length(v.size()) {}
  FormatArg(const std::u16string& v) : kind(Kind::WideString), w(v.data()), length(v.size()) {}
  FormatArg(std::nullptr_t) : kind(Kind::Pointer), p(nullptr) {}
  // Any other pointer prints as an address ("%p") or a number.
  template <class T>
    requires(!std::is_same_v<std::remove_cv_t<T>, char> && !std::is_same_v<std::remove_cv_t<T>, char16_t> &&
             !std::is_same_v<std::remove_cv_t<T>, wchar_t>)
  FormatArg(T* v) : kind(Kind::Pointer), p(v) {}
  // String classes with GetString() and GetLength() (CString, CStringA).
  template <class S>
    requires requires(const S& str) {
      { str.GetString() } -> std::convertible_to<const char*>;
      { str.GetLength() } -> std::convertible_to<int>;
    }
  FormatArg(const S& str)
      : kind(Kind::NarrowString), s(str.GetString()), length(static_cast<std::size_t>(str.GetLength())) {}
  template <class S>
    requires requires(const S& str) {
      { str.GetString() } -> std::convertible_to<const char16_t*>;
      { str.GetLength() } -> std::convertible_to<int>;
    }
  FormatArg(const S& str)
      : kind(Kind::WideString), w(str.GetString()), length(static_cast<std::size_t>(str.GetLength())) {}
};

std::u16string FormatPrintf(const char16_t* format, const FormatArg* args, std::size_t count);
std::string FormatPrintf(const char* format, const FormatArg* args, std::size_t count);

// C-varargs forms: arguments are read by the format's conversions and size
// prefixes, with the Windows sizes ("%ld" reads 32 bits).
std::u16string FormatPrintfV(const char16_t* format, va_list args);
std::string FormatPrintfV(const char* format, va_list args);

template <class Char, class... Args>
std::basic_string<Char> Sprintf(const Char* format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return FormatPrintf(format, nullptr, 0);
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return FormatPrintf(format, list, sizeof...(Args));
  }
}

}  // namespace Platform::Text
