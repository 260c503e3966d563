/*
 * Maps a service id to the URI scheme of its sign-in result.
 */
#include "NuCommon/LoginURISchemeName.h"

#include "NuCommon/KelmoDriveServerMode.h"

namespace NuUtility {

CString LoginURISchemeNameOf(std::int32_t edition) {
  switch (edition) {
    case 1: return u"vidurarididuzudev";
    case 0: return u"dazavivururidared";
    case 3: return u"zadivezaruduzivezedu";
    default: return u"zoderuvodede";
  }
}

}  // namespace NuUtility

CString GetLoginURISchemeName() {
  // GetInstance is built for service "TK", whose id is 1, so this yields the scheme of edition 1.
  return NuUtility::LoginURISchemeNameOf(NuUtility::KelmoDriveServerMode::GetInstance().service.serviceId);
}
