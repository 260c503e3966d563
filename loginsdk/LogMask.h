// Masking of personal values before login addresses and replies are logged.
#pragma once

#include <string>

namespace LoginSDK {

// Eight lower-case hex digits: the low 32 bits of the 64-bit FNV-1a hash of
// the value's UTF-16 units, each taken low byte first.
std::u16string HashText8(const std::u16string& value);

// The text with the login parameter, e-mail, user id or phone-or-e-mail value
// replaced by its hash (for logging only).
std::u16string MaskLogText(const std::u16string& text);

}  // namespace LoginSDK
