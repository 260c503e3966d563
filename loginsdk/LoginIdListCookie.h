// The authentication server's "KELMO_LOGIN_ID_LIST" cookie: read from the
// Set-Cookie texts of its pages, set again before an e-mail or phone login.
#pragma once

#include <optional>
#include <string>

namespace LoginSDK {

inline constexpr char16_t kLoginIdListCookieName[] = u"KELMO_LOGIN_ID_LIST";

// The value of the first ";" piece that contains the name: the text after
// the name and one more character (the "="). Nothing for a text without the name or a
// piece that is only the name.
std::optional<std::u16string> ReadLoginIdList(const std::u16string& setCookie);
// The stored list as a cookie "name=value"; nothing for a list of at most
// one character.
std::optional<std::u16string> LoginIdListCookieText(const std::u16string& list);

}  // namespace LoginSDK
