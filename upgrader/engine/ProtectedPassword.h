// The proxy password of the parameters file: the Base64 of a data-protection
// blob of the user's own with the description "upgrader_proxy_password",
// holding the password's UTF-8 bytes.
#pragma once

#include <string>

inline constexpr char16_t kProxyPasswordDescription[] = u"upgrader_proxy_password";

// The password; empty for a clear text, another user's blob, another
// description or anything else that does not open.
std::u16string OpenProtectedPassword(const std::u16string& base64);
