// Text functions of the login component: the UTF-16 / UTF-8 conversion (in
// webview/Utf8Text.h, which the web view shares), Base64, percent-encoding,
// digests, splitting, trimming and cookie lookup. Texts are UTF-16; bodies,
// JSON and digests work on UTF-8 bytes.
#pragma once

#include <string>
#include <vector>

#include "webview/Utf8Text.h"

namespace LoginSDK {

std::string ToBase64(const void* data, size_t length);
// Letters, digits and "-._~" stay; every other byte becomes "%XX".
std::string UrlEncodeBytes(const std::string& bytes);
// Percent-encodes the UTF-8 bytes of the text.
std::u16string UrlEncode(const std::u16string& text);
// "+" is a blank; "%XY" runs are read as UTF-8 bytes, a byte that is not part
// of a valid sequence staying as one unit of its own value.
std::u16string UrlDecode(const std::u16string& text);
std::string HmacSha256Base64(const std::string& message, const std::string& key);
// 64 lower-case hex digits.
std::string Sha256Hex(const std::string& bytes);

// Every occurrence, left to right, going on after the inserted text; an empty
// search text changes nothing.
void ReplaceAll(std::u16string& text, const std::u16string& search, const std::u16string& replacement);
void ReplaceAll(std::string& text, const std::string& search, const std::string& replacement);
// Empty pieces between separators stay; a trailing separator adds none; ""
// gives no piece.
std::vector<std::string> SplitByChar(const std::string& text, char separator);
std::vector<std::u16string> SplitByChar(const std::u16string& text, char16_t separator);
// The pieces before each separator; the rest after the last is not returned.
std::vector<std::u16string> SplitByText(const std::u16string& text, const std::u16string& separator);
std::u16string TrimWhiteSpace(const std::u16string& text);
std::string TrimCharSet(const std::string& text, const std::string& set);
std::u16string TrimCharSet(const std::u16string& text, const std::u16string& set);
// Full-width forms to their half-width (ASCII) forms.
std::u16string ToHalfWidth(const std::u16string& text);
std::u16string ToLowerAscii(const std::u16string& text);
// Digits, blanks and "-" only; "" is a phone number text.
bool IsPhoneNumberText(const std::string& text);
// The value of the pair whose name starts a pair and is followed by "=";
// the value ends at the next ";" or at the end. False when no pair has the name.
bool GetCookieValue(const std::u16string& cookie, const std::u16string& name, std::u16string& value);

}  // namespace LoginSDK
