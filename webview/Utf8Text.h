// UTF-16 / UTF-8 conversion of the web view and the login component. Texts
// are UTF-16; JSON, bodies and digests work on UTF-8 bytes.
#pragma once

#include <cstddef>
#include <string>

namespace LoginSDK {

// Surrogate pairs become one four-byte sequence; a lone surrogate is written
// as its own three-byte sequence. Never fails.
std::string Utf16ToUtf8(const std::u16string& text);
// Throws std::range_error("bad conversion") on a byte that cannot start a
// sequence, a wrong or missing continuation byte, or a value above 0x10FFFF.
// Values above 0xFFFF become surrogate pairs.
std::u16string Utf8ToUtf16(const std::string& text);
// For texts that only get shown or logged (server replies): the conversion
// above, or, for bytes that are not UTF-8, each byte as one unit.
std::u16string Utf8ToUtf16OrBytes(const std::string& text);

// Decodes the one sequence at p[i] of the n bytes into cp and its length;
// false when it is not a whole, valid sequence.
bool DecodeUtf8Sequence(const unsigned char* p, size_t n, size_t i, char32_t& cp, int& length);
// Appends the code point, as a surrogate pair above 0xFFFF.
void AppendUtf16(std::u16string& out, char32_t cp);

}  // namespace LoginSDK
