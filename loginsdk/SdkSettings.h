// The deployment's values of the login component: "LoginSDK.ini" in the
// resource folder, which a file of the same name in the SDK web folder
// overrides key by key (an empty value there does not override).
//
//   [Hosts]    <Env><Domain><Kind>: host names without scheme, e.g.
//              StageCorpAuth; Env Alpha|Stage|Real|CB, Domain Corp|Comm|
//              Gov|Gov2, Kind Contact|Auth|Common|Login|Stats
//   [Cookies]  CorpDomain, CommDomain, GovDomain, Gov2Domain, SessionName
//   [Pages]    LocalHostPrefix, SocialAuthorizePage, SocialLoginPage,
//              DocumentationSite, PolicySite
//   [Keys]     SeedKey, SsoHmacKey, GuestValidationPrefix
#pragma once

#include <string>

namespace LoginSDK {

inline constexpr char16_t kSdkSettingsFileName[] = u"LoginSDK.ini";

class SdkSettings {
 public:
  // webFolder: the SDK web folder (ends with a separator, may be empty);
  // resFolder: the resource folder, by default the program's.
  explicit SdkSettings(std::u16string webFolder);
  SdkSettings(std::u16string webFolder, std::u16string resFolder);

  std::u16string Get(const std::u16string& section, const std::u16string& key) const;

 private:
  std::u16string m_webFolder;
  std::u16string m_resFolder;
};

}  // namespace LoginSDK
