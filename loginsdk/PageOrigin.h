// Whom a login page's loads and web messages come from: the server's pages
// count only as https on the host the page was loaded from, the local pages'
// messages only from "https://" + the local page host.
#pragma once

#include <string>

namespace LoginSDK {

// "scheme://host[:port]" of the address (scheme and host as written).
std::u16string OriginOf(const std::u16string& address);
// The address is https and its origin is origin (ASCII case ignored).
bool IsOnOrigin(const std::u16string& address, const std::u16string& origin);
// A web message's source is a page of the local page host.
bool IsLocalPageSource(const std::u16string& source);

}  // namespace LoginSDK
