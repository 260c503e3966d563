// The names of the cookies the company drive's sign-in sets.
#pragma once

namespace NuUtility {

// The session cookie: what the push session and every request present.
inline constexpr char16_t kSessionCookieName[] = u"KD_SES";

}  // namespace NuUtility
