// Texts of the notice manager: the cookies the kit needs, a notice's date
// and its title in the notice list.
#pragma once

#include <cstdint>
#include <string>

class NoticeUI;

namespace KelmoDriveNoticeManagerHelper {

// The session cookie's and the region cookie's values (UTF-8) out of a
// cookie text split at ";" (empty pieces skipped, nothing trimmed): the
// first piece of a name counts, names compared exactly. False unless both
// are there.
bool GetSessionAndRegionCookies(const std::u16string& cookie, std::string& session, std::string& region);
// "%Year. %Month. %Day" of the local date of a time in milliseconds since
// 1970; empty (logged) before the year 1.
std::string ConvertUnixTimestampToDateString(std::int64_t milliseconds);
// "[<kind title>] <title>": kinds 2 and 4 are update views.
std::string MakeNoticeListTitle(NoticeUI& ui, int noticeType, const std::string& title);

}  // namespace KelmoDriveNoticeManagerHelper
