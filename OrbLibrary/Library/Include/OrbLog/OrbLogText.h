// Text conversion of the logging library: throwing conversions between the
// ANSI code page, UTF-8, UTF-16 and UTF-32, the exception type that carries
// the throwing source location, and stack-trace text.
#pragma once

#include <climits>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Win32/Types.h"

// Windows code-page numbers, passed on unchanged to the conversion calls.
enum class CodePage : UINT {
  Ansi = 0,
  Utf8 = 65001,
};

namespace OrbException {

// A standard exception whose what() adds the throwing site: "text(file:line)".
template <class Base>
class OrbExtendedStdException : public Base {
 public:
  template <class... Args>
  explicit OrbExtendedStdException(const std::source_location& location, Args&&... args)
      : Base(std::forward<Args>(args)...), message_(Compose(Base::what(), location)) {}

  const char* what() const noexcept override { return message_.c_str(); }

 private:
  static std::string Compose(const char* text, const std::source_location& location) {
    std::string out = (text && *text) ? text : "Unknown exception";
    out += '(';
    out += location.file_name();
    out += ':';
    out += std::to_string(location.line());
    out += ')';
    return out;
  }

  std::string message_;
};

}  // namespace OrbException

namespace OrbLog::Details {

// Throws OrbExtendedStdException<std::system_error> for the error.
[[noreturn]] void ThrowConversionError(std::error_code error,
                                       const std::source_location& location = std::source_location::current());

// WideCharToMultiByte with the library's fallbacks: the byte count written,
// or needed when destination is null. Throws on failure.
int ConvertWideToNarrowImpl(CodePage codePage, const char16_t* source, int sourceLength, char* destination,
                            int destinationSize);

std::string ConvertWideToNarrowBytes(CodePage codePage, std::u16string_view source);

}  // namespace OrbLog::Details

// Narrow text in the code page to UTF-16; invalid input throws (1113).
std::u16string ConvertNarrowToWide(CodePage codePage, std::string_view source);
std::u16string ConvertNarrowToWide(CodePage codePage, std::u8string_view source);

// UTF-16 to narrow text: Out is std::string (ANSI) or std::u8string (UTF-8).
template <class Out = std::string>
Out ConvertWideToNarrow(CodePage codePage, std::u16string_view source) {
  static_assert(std::is_same_v<Out, std::string> || std::is_same_v<Out, std::u8string>);
  std::string bytes = OrbLog::Details::ConvertWideToNarrowBytes(codePage, source);
  if constexpr (std::is_same_v<Out, std::string>) {
    return bytes;
  } else {
    return std::u8string(bytes.begin(), bytes.end());
  }
}

// UTF-16 to UTF-32 and back; bad surrogates and code points throw
// std::errc::invalid_argument.
std::u32string ConvertWideToUtf32(std::u16string_view source);
std::u16string ConvertUtf32ToWide(std::u32string_view source);

namespace OrbLog {

// The return addresses of one thread's stack, innermost first.
struct Stacktrace {
  std::vector<void*> frames;

  // The calling thread's stack from the caller of Current outward, at most
  // 65,535 frames.
  static Stacktrace Current();
};

// One line "ln module!function+0xoffset" per frame, joined by LF.
std::u16string StacktraceToString(const Stacktrace& trace);

// UTF-8 bytes of the text up to its first NUL; when that fails the Base64 of
// its UTF-16LE bytes, and at worst a fixed error text.
std::string WideToUtf8StdString(std::u16string_view text);

}  // namespace OrbLog
