// CString forms of the code-page conversions, text replacement and regular
// expressions, and the double-NUL-terminated list builder.
#pragma once

#include <cstdint>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace OrbCommon {

// Whole-string conversions; empty when the conversion gives nothing.
CStringA WideToAnsi(CString text);  // the thread's ANSI code page
CString Utf8ToWide(CStringA text);
CStringA WideToUtf8(CString text);
// The decimal value of the text (0 when it is not a number).
std::int64_t StringToInt(CString text);

// The text with the first occurrence of search replaced; without case
// sensitivity the C library's lower-casing decides what matches. An empty
// search puts the replacement in front.
CString ReplaceFirst(CString text, CString search, CString replacement, bool caseSensitive);

// Whether the whole text matches the ECMAScript pattern (case-sensitive). An
// invalid pattern throws std::regex_error.
bool RegexMatch(CString text, CString pattern);

}  // namespace OrbCommon

// A growing list of NUL-terminated entries for the shell's file operation.
// The owner reads buffer and length directly and writes the closing NUL at
// buffer[length] after the last entry; the capacity always leaves room for it.
class CDoubleNullTerminatedString {
 public:
  static constexpr std::int32_t kInitialCapacity = 8192;

  // A buffer of kInitialCapacity characters from the C heap, not cleared.
  CDoubleNullTerminatedString();
  CDoubleNullTerminatedString(const CDoubleNullTerminatedString&) = delete;
  CDoubleNullTerminatedString& operator=(const CDoubleNullTerminatedString&) = delete;
  // Frees the buffer unless attached is set.
  virtual ~CDoubleNullTerminatedString();

  // Adds one entry and its NUL, growing the buffer by doubling as needed.
  void Append(CString entry);

  WCHAR* buffer;
  std::int32_t length;    // characters in use, each entry's NUL counted
  std::int32_t capacity;  // characters allocated
  bool attached;          // the buffer belongs to someone else
};
