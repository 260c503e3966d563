// Reading the texts a sign-in ends with: the address at which the login
// ended, whose query names the user.
#pragma once

#include <string_view>
#include <vector>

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
