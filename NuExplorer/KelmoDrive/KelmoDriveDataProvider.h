// The client's identity towards its servers and hosted components: user
// agents, client key, active MAC address, default-route address, URI scheme
// name and the fixed locations of the login component and update notices.
// Every call reads its sources again; any thread may call.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/MFC/CString.h"

// "KelmoDrive_Explorer/<installed version> (<OS name>; <display version>; x64)",
// the User-Agent of every company-drive request.
CString GetUserAgent();

// The edition prefix of the deployment followed by GetOSDescription.
std::string GetEditionUserAgent();
// "<prefix><installed version> (<OS label> (<OS version>))".
std::string GetOSDescription(const std::string& editionPrefix);

// The per-user client key: 32 upper-case hexadecimal digits, made on first
// use and stored under the product key.
std::string GetClientKey();

// The dotted IPv4 address of the interface of the default route with the
// lowest metric; empty when there is none.
std::string GetDefaultRouteAddress();

// The URI scheme name of the deployment.
CString GetUriSchemeName();

// The program folder followed by "Image\KelmoDrive\KelmoDrive.ico".
std::u16string GetAppIconPath();
// The login component's user-data folder (with a trailing backslash),
// created when missing.
std::u16string GetLoginUserDataFolder();
// The update-notice folder (no trailing backslash).
CString GetNoticeFolder();

namespace KelmoDriveDataProvider {

// The first Ethernet or wireless adapter with an IPv4 address and a gateway,
// as "XX-XX-XX-XX-XX-XX"; empty (and logged) when none qualifies.
std::string GetActiveMACAddress();

// The IANA zone list of the system's Windows zone and the user's nation;
// empty (and logged under "TimeZone") when either is unknown or the pair is
// not in the table: there is no second look-up with "001" or "ZZ".
std::string GetIANATimezoneID();

}  // namespace KelmoDriveDataProvider

namespace KelmoDriveIdentity::Details {

// The edition prefix and URI scheme name of a service id.
const char* EditionPrefix(std::int32_t serviceId);
const char16_t* UriSchemeName(std::int32_t serviceId);

}  // namespace KelmoDriveIdentity::Details
