/*
 * Scans a Set-Cookie text for the login id list and turns a stored list back into a cookie pair.
 */
#include "loginsdk/LoginIdListCookie.h"

namespace LoginSDK {

std::optional<std::u16string> ReadLoginIdList(const std::u16string& setCookie) {
  const std::u16string name = kLoginIdListCookieName;
  size_t start = 0;
  while (start <= setCookie.size()) {
    size_t end = setCookie.find(u';', start);
    if (end == std::u16string::npos) end = setCookie.size();
    const std::u16string piece = setCookie.substr(start, end - start);
    const size_t at = piece.find(name);
    if (at != std::u16string::npos) {
      if (piece.size() <= at + name.size()) return std::nullopt;
      return piece.substr(at + name.size() + 1);
    }
    // After the last piece end is the text's size, so start becomes size + 1 and the loop stops.
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::u16string> LoginIdListCookieText(const std::u16string& list) {
  if (list.size() <= 1) return std::nullopt;
  // A list stored with its name is returned unchanged, so the name is not doubled.
  if (list.rfind(kLoginIdListCookieName, 0) == 0) return list;
  return std::u16string(kLoginIdListCookieName) + u"=" + list;
}

}  // namespace LoginSDK
