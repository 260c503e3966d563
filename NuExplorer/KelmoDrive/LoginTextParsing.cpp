/*
 * Cuts text at a delimiter and uses that to pull the user's fields out of a login address.
 * ParseLoginResultUrl splits the query at "&", then each piece at "=", and copies the values of
 * known names.
 */
#include "NuExplorer/KelmoDrive/LoginTextParsing.h"

std::vector<std::u16string_view> SplitText(std::u16string_view text, std::u16string_view delimiter) {
  std::vector<std::u16string_view> pieces;
  if (delimiter.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  // "a&&b" cut at "&" gives "a", "" and "b"; the rest after the last delimiter is added below the
  // loop.
  for (;;) {
    const std::size_t at = text.find(delimiter);
    if (at == std::u16string_view::npos) break;
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + delimiter.size());
  }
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
    // "email" gives one part and "email=a=b" three, so both are skipped; "email=" gives two and
    // sets an empty value.
    if (parts.size() != 2) continue;
    for (const auto& field : fields)
      if (parts[0] == field.name) *field.out = CString(parts[1]);
  }
  return true;
}
