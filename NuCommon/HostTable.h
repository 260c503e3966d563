// The deployment's host names: one table of built-in values, each of which
// Application.ini can replace with a key of the same name in section
// [HOSTS] (for example "TK_API=api.kelmo.localhost"). Host names carry no
// scheme and no trailing slash; the environment and region prefixes of the
// server modes are put in front of them by their users. A value may carry a
// port ("api.kelmo.localhost:8443").
#pragma once

#include "Platform/MFC/CString.h"

namespace NuUtility {

// The keys of the table.
namespace HostKeys {
// Company-drive deployments: "<CODE>_API", "_AUTH", "_WEB", "_STORAGE" and
// "_CONTACT" for the codes TK (the global one, also used by RK), ORBCS (the
// corporate one) and KOR (the public-sector one).
inline constexpr char16_t kApi[] = u"_API";
inline constexpr char16_t kAuth[] = u"_AUTH";
inline constexpr char16_t kWeb[] = u"_WEB";
inline constexpr char16_t kStorage[] = u"_STORAGE";
inline constexpr char16_t kContact[] = u"_CONTACT";
// The consumer storage service's real hosts.
inline constexpr char16_t kQuilletWeb[] = u"QUILLET_WEB";
inline constexpr char16_t kQuilletApi[] = u"QUILLET_API";
inline constexpr char16_t kQuilletDownload[] = u"QUILLET_DOWNLOAD";
inline constexpr char16_t kQuilletSession[] = u"QUILLET_SESSION";
inline constexpr char16_t kQuilletIdentity[] = u"QUILLET_IDENTITY";
inline constexpr char16_t kQuilletHelp[] = u"QUILLET_HELP";
inline constexpr char16_t kQuilletNotice[] = u"QUILLET_NOTICE";
// The thumbnail host pattern; its "%d" takes the host index 1 or 2.
inline constexpr char16_t kQuilletThumbnail[] = u"QUILLET_THUMBNAIL";
// The company drive's support sites.
inline constexpr char16_t kHelpSite[] = u"HELP_SITE";
inline constexpr char16_t kSupportContact[] = u"SUPPORT_CONTACT";
inline constexpr char16_t kAdminInquiryJp[] = u"ADMIN_INQUIRY_JP";
inline constexpr char16_t kProductHome[] = u"PRODUCT_HOME";
inline constexpr char16_t kProductHomeJp[] = u"PRODUCT_HOME_JP";
// The account service's web pages (finding an ID or password, joining).
inline constexpr char16_t kAccountService[] = u"ACCOUNT_SERVICE";
// The domain the sign-in cookies are copied into a terms page's browser for
// when the cookie text names none (a value, not a host).
inline constexpr char16_t kSignInCookieDomain[] = u"SIGN_IN_COOKIE_DOMAIN";
// The push broker; its value may end in ":<port>" (443 without).
inline constexpr char16_t kPushBroker[] = u"PUSH_BROKER";
// The update-notice service (HTTPS) and the broker of its pushed notices
// ("host:port", TLS).
inline constexpr char16_t kNoticeService[] = u"NOTICE_SERVICE";
inline constexpr char16_t kNoticeBroker[] = u"NOTICE_BROKER";
// The plain-HTTP host whose "/connecttest.txt" confirms a connectivity
// change; its value may end in ":<port>".
inline constexpr char16_t kConnectivityTest[] = u"CONNECTIVITY_TEST";
}  // namespace HostKeys

// The host of a key: the [HOSTS] value of Application.ini when it is set
// and not empty, else the built-in value (empty for an unknown key).
CString GetHost(CString key);

// The built-in value alone.
CString GetBuiltInHost(CString key);

}  // namespace NuUtility
