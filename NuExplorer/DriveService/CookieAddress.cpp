/*
 * Judges an address by its text alone before a session cookie goes with it. HttpsHost reduces the
 * address to a bare lower-case host, IsDeploymentHost compares that with the configured hosts, and
 * IsCookieAddress chains the two. An empty host carries every refusal between them.
 */
#include "NuExplorer/DriveService/CookieAddress.h"

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuExplorer/DriveService/RequestBuildingBlocks.h"

namespace {
constexpr std::u16string_view kScheme = u"https://";
}  // namespace

bool IsHttpsAddress(const CString& address) {
  if (address.GetLength() <= static_cast<int>(kScheme.size())) return false;
  return address.Left(static_cast<int>(kScheme.size())).CompareNoCase(CString(kScheme)) == 0;
}

std::u16string HttpsHost(const CString& address) {
  std::u16string text(address.View());
  if (text.size() <= kScheme.size() || ToLowerCopy(text.substr(0, kScheme.size())) != kScheme) return {};
  std::u16string authority = text.substr(kScheme.size());
  authority = authority.substr(0, authority.find_first_of(u"/?#"));
  // Text before an '@' can look like a known host while the real one follows it, so such an
  // address gives no host at all.
  if (authority.find(u'@') != std::u16string::npos) return {};
  return ToLowerCopy(authority.substr(0, authority.find(u':')));
}

bool IsDeploymentHost(const NuUtility::KelmoDriveServerMode& mode, const std::u16string& host) {
  if (host.empty()) return false;
  for (const CString* known : {&mode.apiHost, &mode.fullWebHost, &mode.fullAuthHost, &mode.fullStorageHost,
                               &mode.fullContactHost, &mode.webHost}) {
    std::u16string name = ToLowerCopy(known->View());
    // HttpsHost drops the port, so it goes here too: a configured "drive:8443" matches the host
    // "drive".
    name = name.substr(0, name.find(u':'));
    if (!name.empty() && name == host) return true;
  }
  return false;
}

bool IsCookieAddress(const NuUtility::KelmoDriveServerMode* mode, const CString& address) {
  return mode && IsDeploymentHost(*mode, HttpsHost(address));
}
