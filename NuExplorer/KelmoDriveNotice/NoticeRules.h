// Which notices may offer an update, and a notice's detail record.
#pragma once

#include "NuExplorer/KelmoDriveNotice/KelmoDriveNoticeManager.h"

namespace NoticeRules {

// Not for nobody (2), and test-only notices (0) only with the developer
// switch TEST_NOTICEUPDATE.
bool PassesAudience(const NOTICE::NoticeInfo& notice);
// Past the audience, of a kind that offers updates (not 1 or 3) and flagged
// so (updateFlag 1).
bool MayOfferUpdate(const NOTICE::NoticeInfo& notice);
// The download texts only for an update (type 0 or 1).
KelmoDriveNoticeDetail DetailOf(const NOTICE::NoticeInfo& notice, int type);

}  // namespace NoticeRules
