/*
 * Cuts the texts of a finished sign-in into name and value pieces. SplitText does the cutting for
 * both readers: the address query is split at "&" and then "=", the cookie text at ";". The pieces
 * are views into the caller's string, so that string must outlive them; values handed out are
 * copies.
 */
#include "NuExplorer/KelmoDriveAccount/LoginTextParsing.h"


std::vector<std::u16string_view> SplitText(std::u16string_view text, std::u16string_view delimiter) {
  std::vector<std::u16string_view> pieces;
  // An empty delimiter would be found at position 0 without shortening the text, and the loop
  // below would never end.
  if (delimiter.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  for (;;) {
    const std::size_t at = text.find(delimiter);
    if (at == std::u16string_view::npos) break;
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + delimiter.size());
  }
  // What follows the last delimiter is a piece too, so "a;b;" gives "a", "b" and "".
  pieces.push_back(text);
  return pieces;
}

bool ParseLoginResultUrl(const CString& url, CString& email, CString& userIdNo, CString& domainId,
                         CString& tenantId) {
  const std::u16string_view text = url.View();
  const std::size_t query = text.find(u'?');
  if (query == std::u16string_view::npos) return false;
  const struct {
    std::u16string_view name;
    CString* out;
  } fields[] = {{u"email", &email}, {u"userIdNo", &userIdNo}, {u"domainId", &domainId}, {u"tenantId", &tenantId}};
  for (std::u16string_view piece : SplitText(text.substr(query + 1), u"&")) {
    const std::vector<std::u16string_view> parts = SplitText(piece, u"=");
    // "userIdNo=U100" gives two parts and is used; "userIdNo" gives one and "userIdNo=U=1" three,
    // and both are passed over.
    if (parts.size() != 2) continue;
    for (const auto& field : fields)
      if (parts[0] == field.name) *field.out = CString(parts[1]);
  }
  return true;
}

CookieCheckResult CheckRequiredCookies(const CString& cookie) {
  std::vector<std::u16string_view> names;
  for (std::u16string_view piece : SplitText(cookie.View(), u";")) {
    const std::size_t start = piece.find_first_not_of(u" \t");
    // Skips blank pieces, such as the one after a closing ";".
    if (start == std::u16string_view::npos) continue;
    piece.remove_prefix(start);
    const std::size_t equals = piece.find(u'=');
    if (equals == std::u16string_view::npos) continue;
    names.push_back(piece.substr(0, equals));
  }
  // Folds the letters A to Z only, independent of the locale; other characters must match exactly.
  auto sameNoCase = [](std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char16_t x = a[i], y = b[i];
      if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
      if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
      if (x != y) return false;
    }
    return true;
  };
  for (const char16_t* required : kRequiredCookieNames) {
    bool found = false;
    for (std::u16string_view name : names) found = found || sameNoCase(name, required);
    // The first missing name ends the check, and the same message key is returned whichever it
    // was.
    if (!found) return {false, CString(u"IDS_NOT_REFRESH_COOKIE")};
  }
  return {true, CString()};
}
