/*
 * Resolves a host key to a host name, an entry in the HOSTS section of Application.ini taking
 * precedence over the built-in list. GetHost reads the setting at each call, so an edited entry
 * counts from the next call on, except where a caller has kept the earlier result. A key found in
 * neither place gives an empty text.
 */
#include "NuCommon/HostTable.h"

#include <utility>

#include "NuCommon/ApplicationIni.h"

namespace NuUtility {
namespace {

// Not all values are bare host names: NOTICE_BROKER carries a port, QUILLET_THUMBNAIL a "%d" to be
// formatted, and SIGN_IN_COOKIE_DOMAIN a leading dot. A configured value replaces the whole text,
// so it has to keep the same form.
constexpr std::pair<const char16_t*, const char16_t*> kBuiltInHosts[] = {
    {u"TK_API", u"api.kelmo.example"},
    {u"TK_AUTH", u"auth.kelmo.example"},
    {u"TK_WEB", u"drive.kelmo.example"},
    {u"TK_STORAGE", u"storage.kelmo.example"},
    {u"TK_CONTACT", u"contact.kelmo.example"},
    {u"ORBCS_API", u"api.kelmodrive.example"},
    {u"ORBCS_AUTH", u"auth.kelmodrive.example"},
    {u"ORBCS_WEB", u"drive.kelmodrive.example"},
    {u"ORBCS_STORAGE", u"storage.kelmodrive.example"},
    {u"ORBCS_CONTACT", u"contact.kelmodrive.example"},
    {u"KOR_API", u"api.kelmo-gov.example"},
    {u"KOR_AUTH", u"auth.kelmo-gov.example"},
    {u"KOR_WEB", u"drive.kelmo-gov.example"},
    {u"KOR_STORAGE", u"storage.kelmo-gov.example"},
    {u"KOR_CONTACT", u"contact.kelmo-gov.example"},
    {u"QUILLET_WEB", u"www.quillet.example"},
    {u"QUILLET_API", u"api.quillet.example"},
    {u"QUILLET_DOWNLOAD", u"down.quillet.example"},
    {u"QUILLET_SESSION", u"session.quillet.example"},
    {u"QUILLET_IDENTITY", u"nid.quillet.example"},
    {u"QUILLET_HELP", u"help.quillet.example"},
    {u"QUILLET_NOTICE", u"notice.quillet.example"},
    {u"QUILLET_LOG_COLLECTION", u"lcs.quillet.example"},
    {u"QUILLET_THUMBNAIL", u"thumb%d.quillet.example"},
    {u"HELP_SITE", u"help.kelmo.example"},
    {u"SUPPORT_CONTACT", u"support.kelmo.example"},
    {u"ADMIN_INQUIRY_JP", u"inquiry.kelmo.example"},
    {u"PRODUCT_HOME", u"www.kelmo.example"},
    {u"PRODUCT_HOME_JP", u"jp.kelmo.example"},
    {u"PUSH_BROKER", u"push.kelmo.example"},
    {u"NOTICE_SERVICE", u"notice.kelmo.example"},
    {u"NOTICE_BROKER", u"notice-push.kelmo.example:8883"},
    {u"CONNECTIVITY_TEST", u"connectivity.kelmo.example"},
    {u"ACCOUNT_SERVICE", u"id.kelmo.example"},
    {u"SIGN_IN_COOKIE_DOMAIN", u".quillet.example"},
};

}  // namespace

CString GetBuiltInHost(CString key) {
  for (auto [name, host] : kBuiltInHosts)
    if (key.CompareNoCase(name) == 0) return host;
  return CString();
}

CString GetHost(CString key) {
  CString builtIn = GetBuiltInHost(key);
  CString configured = ReadApplicationIni(u"HOSTS", key, u"");
  // With an empty default, a key set to nothing counts as missing and leaves the built-in host in
  // force.
  return configured.IsEmpty() ? builtIn : configured;
}

}  // namespace NuUtility
