// Reading the texts a sign-in ends with: the address at which the login
// ended, whose query names the user, and the cookie text.
#pragma once

#include <string_view>
#include <vector>

#include "NuCommon/SessionCookieNames.h"
#include "Platform/MFC/CString.h"

// Views into the text, cut at every occurrence of the delimiter; empty
// pieces stay (a text without the delimiter is one piece, an empty text one
// empty piece). An empty delimiter leaves the text whole.
std::vector<std::u16string_view> SplitText(std::u16string_view text, std::u16string_view delimiter);

// The user named by the query of the address: "email", "userIdNo",
// "domainId" and "tenantId", each value copied as it stands (no
// percent-decoding); a later piece of a name wins, a piece without exactly
// one "=" is ignored. False, the outputs untouched, when the address has no
// "?". An output no piece names is left as it was.
bool ParseLoginResultUrl(const CString& url, CString& email, CString& userIdNo, CString& domainId,
                         CString& tenantId);

// The cookies a usable sign-in holds, tested in this order: the session
// cookie, the session-check cookie and "kelmo_ses".
inline constexpr const char16_t* kRequiredCookieNames[] = {NuUtility::kSessionCookieName, u"KD_SCHK",
                                                                 u"kelmo_ses"};

struct CookieCheckResult {
  bool ok = false;
  CString key;  // the message of a failure: "IDS_NOT_REFRESH_COOKIE"
};

// Whether the cookie text names every required cookie: the text is read as
// ";"-separated name=value pairs (blanks before a name dropped) and names
// are compared without regard to case.
CookieCheckResult CheckRequiredCookies(const CString& cookie);
