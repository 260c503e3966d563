// URL component encoding of wide text: UTF-8, percent-escapes for every byte
// but ASCII letters, digits and "*-._", and "+" for a space.
#pragma once

#include "Platform/MFC/CString.h"

namespace OrbCommon {

// "a b+c/ü" becomes "a+b%2Bc%2F%C3%BC".
CString UrlEncode(CString text);

// Form encoding: UTF-8, percent-escapes for every byte but ASCII letters,
// digits and "-._", and "+" for a space ("a b*" becomes "a+b%2A").
CString FormUrlEncode(CString text);

// A query-string value: UTF-8, percent-escapes for every byte but the
// unreserved ASCII letters, digits and "-._~", so plain tokens stay as
// they are ("a&b#c d" becomes "a%26b%23c%20d").
CString QueryValueEncode(CString text);

// The reverse: "+" is a space, "%XX" one byte, and the bytes are UTF-8.
CString UrlDecode(CString text);

}  // namespace OrbCommon
