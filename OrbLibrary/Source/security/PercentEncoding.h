// Percent-encoding of UTF-8 bytes for URLs, and the form-style URL encoder.
//
// Raw buffers are allocated with the global operator new, NUL-terminated,
// owned by the caller and released with ::operator delete.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

// Keeps ASCII letters, digits and the bytes of keep; every other byte becomes
// "%" and two upper-case hexadecimal digits. Null for null bytes.
WCHAR* PercentEncode(const char* bytes, const char* keep);
// Each "%" and the (low bytes of the) two characters after it become one byte;
// any other character is written as its low byte, "+" included. A pair that is
// not hexadecimal gives the byte 0, which ends the text. Null for null text.
char* PercentDecode(const WCHAR* text);

// Encodes text the way form data is encoded: UTF-8, percent-escapes keeping
// "-._", and "+" for a space.
class CPHP {
 public:
  virtual ~CPHP();
  CString UrlEncode(CString text) const;
};
