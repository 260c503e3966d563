// Cookies in the service's replies and in the texts the client sends.
#pragma once

#include <string>
#include <vector>

#include "Platform/MFC/CString.h"

namespace QuilletCookies {

// The first segment ("name=value") of every "Set-Cookie: " line of a
// reply's header text, the field name compared without case, in order.
std::vector<std::string> SetCookiePairs(const CStringA& headers);

// The header text with every Set-Cookie value replaced by "***", for logs.
CStringA MaskSetCookies(const CStringA& headers);

// `cookies` ("a=1; b=2" or "a=1;b=2") with the pair of `pair`'s name given
// `pair`'s value, or `pair` appended when no pair has that name.
std::string ReplacePair(const std::string& cookies, const std::string& pair);

}  // namespace QuilletCookies
