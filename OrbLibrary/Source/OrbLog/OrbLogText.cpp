/*
 * Converts text between UTF-16, UTF-8, UTF-32 and code pages, and turns stack traces, error codes
 * and failed conversions into text for the log. The converters report trouble by throwing through
 * ThrowConversionError. WideToUtf8StdString and ToUtf8Text sit above them for callers that need
 * some text in any case: they catch, try a second encoding and end with a fixed message.
 * ReportToStringFailure logs a failed conversion through an OrbLogger of its own and lets no
 * exception out.
 */
#include "OrbLog/OrbLogText.h"

#include "OrbLog/OrbLog.h"
#include "Platform/Debug/Debug.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "security/Base64.h"

namespace OrbLog::Details {

void ThrowConversionError(std::error_code error, const std::source_location& location) {
  throw OrbException::OrbExtendedStdException<std::system_error>(location, error);
}

namespace {

// The default argument is evaluated at the call site, so the exception names the line that failed
// and not this helper. Call it before anything else can change the last error.
[[noreturn]] void ThrowLastError(const std::source_location& location = std::source_location::current()) {
  ThrowConversionError(std::error_code(static_cast<int>(GetLastError()), std::system_category()), location);
}

[[noreturn]] void ThrowInvalidArgument(const std::source_location& location = std::source_location::current()) {
  ThrowConversionError(std::make_error_code(std::errc::invalid_argument), location);
}

}  // namespace

// Returns the number of bytes written, or the number needed when destination is null and
// destinationSize is 0. The first attempt is strict; only if it yields 0 does the unchecked one
// follow.
int ConvertWideToNarrowImpl(CodePage codePage, const char16_t* source, int sourceLength, char* destination,
                            int destinationSize) {
  const UINT cp = static_cast<UINT>(codePage);
  int result;
  if (codePage == CodePage::Utf8) {
    result = WideCharToMultiByte(cp, WC_ERR_INVALID_CHARS, source, sourceLength, destination, destinationSize,
                                 nullptr, nullptr);
  } else {
    // WC_NO_BEST_FIT_CHARS forbids look-alike replacements, and usedDefault tells whether a
    // character had no counterpart in the code page. That case throws at once and does not reach
    // the unchecked attempt, so the loss is not silent.
    BOOL usedDefault = FALSE;
    result = WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, source, sourceLength, destination, destinationSize,
                                 nullptr, &usedDefault);
    if (usedDefault) {
      ThrowConversionError(std::error_code(ERROR_NO_UNICODE_TRANSLATION, std::system_category()));
    }
  }
  if (result != 0) return result;
  if (GetLastError() == ERROR_INVALID_FLAGS) ThrowLastError();
  // Second attempt without checks: unpaired surrogates become U+FFFD, and a
  // UTF-8 ANSI code page (which refuses the default-character query) works.
  result = WideCharToMultiByte(cp, 0, source, sourceLength, destination, destinationSize, nullptr, nullptr);
  if (result != 0) return result;
  ThrowLastError();
}

std::string ConvertWideToNarrowBytes(CodePage codePage, std::u16string_view source) {
  // The Windows call treats a length of 0 as an error, so empty text has to return before it.
  if (source.empty()) return {};
  if (source.size() > static_cast<std::size_t>(INT_MAX)) ThrowInvalidArgument();
  const int length = static_cast<int>(source.size());
  const int needed = ConvertWideToNarrowImpl(codePage, source.data(), length, nullptr, 0);
  if (needed < 1) ThrowLastError();
  std::string out(static_cast<std::size_t>(needed), '\0');
  const int written = ConvertWideToNarrowImpl(codePage, source.data(), length, out.data(), needed);
  if (written < 1) ThrowLastError();
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace OrbLog::Details

// Stricter than the other direction: MB_ERR_INVALID_CHARS makes a malformed sequence fail, and
// there is no lenient second attempt.
std::u16string ConvertNarrowToWide(CodePage codePage, std::string_view source) {
  using namespace OrbLog::Details;
  if (source.empty()) return {};
  if (source.size() > static_cast<std::size_t>(INT_MAX)) {
    ThrowConversionError(std::make_error_code(std::errc::invalid_argument));
  }
  const UINT cp = static_cast<UINT>(codePage);
  const int length = static_cast<int>(source.size());
  const int needed = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, source.data(), length, nullptr, 0);
  if (needed == 0) {
    ThrowConversionError(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  const int written = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, source.data(), length, out.data(), needed);
  if (written == 0) {
    ThrowConversionError(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// Only the pointer type changes; codePage still decides how the bytes are read.
std::u16string ConvertNarrowToWide(CodePage codePage, std::u8string_view source) {
  return ConvertNarrowToWide(codePage, std::string_view(reinterpret_cast<const char*>(source.data()), source.size()));
}

std::u32string ConvertWideToUtf32(std::u16string_view source) {
  std::u32string out;
  out.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    const char16_t unit = source[i];
    // Everything outside D800 to DFFF stands for itself. A high surrogate needs a low one right
    // after it; a lone half, or a high one at the end of the text, throws.
    if (unit < 0xD800 || unit >= 0xE000) {
      out.push_back(unit);
    } else if (unit <= 0xDBFF && i + 1 < source.size() && source[i + 1] >= 0xDC00 && source[i + 1] <= 0xDFFF) {
      // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra increment then steps
      // over the low half.
      out.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (source[i + 1] - 0xDC00));
      ++i;
    } else {
      OrbLog::Details::ThrowConversionError(std::make_error_code(std::errc::invalid_argument));
    }
  }
  return out;
}

std::u16string ConvertUtf32ToWide(std::u32string_view source) {
  std::u16string out;
  out.reserve(source.size());
  for (const char32_t cp : source) {
    // Leaves out D800 to DFFF, which are no characters by themselves; they end in the throw below,
    // as do values above 0x10FFFF.
    if (cp <= 0xD7FF || (cp >= 0xE000 && cp <= 0xFFFF)) {
      out.push_back(static_cast<char16_t>(cp));
    } else if (cp >= 0x10000 && cp <= 0x10FFFF) {
      // 0x1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give D83D and its lower ten, 0x200,
      // give DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      OrbLog::Details::ThrowConversionError(std::make_error_code(std::errc::invalid_argument));
    }
  }
  return out;
}

namespace OrbLog {

Stacktrace Stacktrace::Current() {
  Stacktrace trace;
  // Leaves out this function's own frame.
  trace.frames = Platform::CaptureStackFrames(1);
  return trace;
}

// Gives one "ln " line per frame without a final line feed; a trace with no frames gives an empty
// text.
std::u16string StacktraceToString(const Stacktrace& trace) {
  std::string text;
  for (const void* frame : trace.frames) {
    text += "ln ";
    text += Platform::DescribeStackFrame(frame);
    text += '\n';
  }
  if (!text.empty()) text.pop_back();
  return ToString<std::u16string>(text);
}

// Keeps the text up to its first NUL. If the UTF-8 conversion throws, the result is the Base64
// form of the UTF-16LE bytes, from which the text can still be recovered; the fixed sentence comes
// last.
std::string WideToUtf8StdString(std::u16string_view text) {
  try {
    const std::u8string utf8 = ToString<std::u8string>(text);
    std::string out(reinterpret_cast<const char*>(utf8.data()), utf8.size());
    const std::size_t nul = out.find('\0');
    if (nul != std::string::npos) out.resize(nul);
    return out;
  } catch (const std::exception&) {
  }
  try {
    // With no NUL, find returns npos and substr takes the whole text. The cut has to come before
    // the encoding, which hides the NUL.
    const std::u16string_view upToNul = text.substr(0, text.find(u'\0'));
    const std::string bytes = Platform::Utf16ToUtf16LeBytes(upToNul);
    CStringA encoded = OrbCommon::Base64Encode(bytes.data(), static_cast<int>(bytes.size()));
    return std::string(encoded.GetString(), static_cast<std::size_t>(encoded.GetLength()));
  } catch (const std::exception&) {
  }
  return "Failed to convert std::wstring to std::string.";
}

namespace Details {

std::string ErrorCodeText(const std::error_code& error) {
  return fmt::format("{}({})", Platform::Utf16ToUtf8(ToString<std::u16string>(error.message())), error.value());
}

// Writes two records with the location passed in: an Error whose wording depends on kind, then a
// Warn with the stack. value is used for SystemError only.
void ReportToStringFailure(const std::type_info& to, const std::type_info& from, FailureKind kind, const char* what,
                           int value, const std::source_location& location) noexcept {
  try {
    const std::u16string toName = ToString<std::u16string>(Platform::DemangleName(to.name()));
    const std::u16string fromName = ToString<std::u16string>(Platform::DemangleName(from.name()));
    OrbLogger logger(&g_orbLogSinks, u"OrbLibrary", true, location);
    switch (kind) {
      case FailureKind::SystemError:
        logger.Write(LogLevel::Error, "ToString<{}>({}) std::system_error: {}({})", toName, fromName,
                     ToString<std::u16string>(what), value);
        break;
      case FailureKind::StdException:
        logger.Write(LogLevel::Error, "ToString<{}>({}) std::exception: {}", toName, fromName,
                     ToString<std::u16string>(what));
        break;
      case FailureKind::Unknown:
        logger.Write(LogLevel::Error, "ToString<{}>({}) Unknown Exception!!!", toName, fromName);
        break;
    }
    // The stack is taken here, so it shows the way to this report and not the point of the
    // original throw.
    logger.Write(LogLevel::Warn, "-= Stacktrace =-\n{}", StacktraceToString(Stacktrace::Current()));
  } catch (...) {
    // A conversion failure must never turn into another failure.
  }
}

}  // namespace Details

}  // namespace OrbLog

// The ANSI code page is tried only after UTF-8 has thrown, so the bytes returned are not UTF-8 in
// every case.
std::string ToUtf8Text(std::u16string_view text) noexcept {
  try {
    return ConvertWideToNarrow<std::string>(CodePage::Utf8, text);
  } catch (...) {
  }
  try {
    return ConvertWideToNarrow<std::string>(CodePage::Ansi, text);
  } catch (...) {
  }
  return "Failed to convert std::wstring to std::string";
}
