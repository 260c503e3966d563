/*
 * Turns raw values into the texts that notices need: two cookie values out of a cookie text, a
 * local date out of a time in milliseconds, and a bracketed title for the notice list. The
 * functions stand alone and share no state. Texts are cut and compared in UTF-16 and handed back
 * in UTF-8.
 */
#include "NuExplorer/KelmoDriveNotice/KelmoDriveNoticeManagerHelper.h"

#include <ctime>

#include "NuCommon/SessionCookieNames.h"
#include "NuExplorer/KelmoDriveNotice/KelmoDriveNoticeManager.h"
#include "OrbCommon/Calendar.h"
#include "OrbCommon/TimeText.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"

namespace KelmoDriveNoticeManagerHelper {

namespace {

constexpr char16_t kRegionCookieName[] = u"KELMO_RE_LOC";
// 0001-01-01 00:00:00 UTC in Unix seconds.
constexpr std::int64_t kFirstDay = -62135596800LL;

}  // namespace

bool GetSessionAndRegionCookies(const std::u16string& cookie, std::string& session, std::string& region) {
  bool haveSession = false;
  bool haveRegion = false;
  std::size_t start = 0;
  while (start <= cookie.size()) {
    // Without a further semicolon find gives npos, so min ends the last piece at the text's end;
    // start then becomes size + 1 and ends the loop.
    const std::size_t end = std::min(cookie.find(u';', start), cookie.size());
    const std::u16string piece = cookie.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = piece.find(u'=');
    if (piece.empty() || equals == std::u16string::npos) continue;
    const std::u16string name = piece.substr(0, equals);
    // Only the first equals sign splits: KELMO_RE_LOC=kr1=x gives the value kr1=x.
    const std::u16string value = piece.substr(equals + 1);
    if (!haveSession && name == NuUtility::kSessionCookieName) {
      session = Platform::Utf16ToUtf8(value);
      haveSession = true;
    } else if (!haveRegion && name == kRegionCookieName) {
      region = Platform::Utf16ToUtf8(value);
      haveRegion = true;
    }
  }
  // On false, a value that was found has still been written.
  return haveSession && haveRegion;
}

std::string ConvertUnixTimestampToDateString(std::int64_t milliseconds) {
  // Division cuts toward zero, so -62135596800999 becomes -62135596800 and passes the check below.
  const INT64 seconds = milliseconds / 1000;
  if (seconds < kFirstDay) {
    OrbLogger(u"Notice").Error("Failed to get notice date, unix_timestamp: {}", milliseconds);
    return {};
  }
  OrbCommon::TimeZoneRule rule;
  OrbCommon::GetCurrentTimeZoneRule(&rule);
  struct tm local {};
  OrbCommon::TimeToCalendar(&local, &seconds, &rule);
  return Platform::Utf16ToUtf8(OrbCommon::FormatTime(u"%Year. %Month. %Day", &local).View());
}

std::string MakeNoticeListTitle(NoticeUI& ui, int noticeType, const std::string& title) {
  const char* key = noticeType == 2 || noticeType == 4 ? "IDS_NOTICE_UPDATEVIEW" : "IDS_TITLE_NOTICE";
  return "[" + Platform::Utf16ToUtf8(ui.GetLocalString(key).View()) + "] " + title;
}

}  // namespace KelmoDriveNoticeManagerHelper
