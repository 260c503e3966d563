// The built-in notice kit: HTTPS requests to the notice service
// ("/notice/v1/list", "/notice/v1/last"; the upgrader's metadata and files
// at the addresses a notice names) and the notices the service pushes
// through the broker (topic "notice/<serviceId>").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/Herald/NoticeKit.h"

namespace NOTICE {

std::shared_ptr<NoticeKit> BuiltInNoticeServiceKit();
void SetNoticeServiceKitAddress(const NoticeServiceAddress& address);

// The service's notice JSON ({"notices":[…]} or {"notice":{…}|null}) as
// records; false when the text is no such document.
bool ParseNoticeList(const std::string& text, std::vector<NoticeInfo>& notices);
bool ParseLastNotice(const std::string& text, NoticeInfo& notice);

}  // namespace NOTICE
