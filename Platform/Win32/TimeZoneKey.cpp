/*
 * Tells the current bias and the Windows key name of the system's time zone. The bias comes from
 * the C library's local time, while the name comes from an IANA id found separately and then
 * mapped, so the bias is filled in even when no name is found.
 */
#include "Platform/Win32/TimeZoneKey.h"

#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/WindowsZoneRows.h"

namespace Platform::Details {
namespace {

// The part after "zoneinfo/" of a zone file's path, or the text itself when
// it names no path.
std::string ZoneIdOfPath(const std::string& text) {
  // The last "zoneinfo/" counts, and 9 is its length: "/usr/share/zoneinfo/Europe/Paris" gives
  // "Europe/Paris". Any other absolute path gives an empty id.
  const std::size_t at = text.rfind("zoneinfo/");
  if (at != std::string::npos) return text.substr(at + 9);
  return text.empty() || text[0] == '/' ? std::string() : text;
}

bool LooksLikeZoneId(const std::string& id) {
  if (id.empty() || id[0] == '.' || id.find("..") != std::string::npos) return false;
  for (char c : id)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-' || c == '+')) return false;
  return true;
}

}  // namespace

std::string SystemIanaZoneId(const char* tz, const std::string& localTimePath, const std::string& timezoneFilePath) {
  if (tz) {
    std::string text = tz;
    if (text.empty()) return "Etc/UTC";
    if (text[0] == ':') text.erase(0, 1);
    std::string id = ZoneIdOfPath(text);
    // A TZ that is set decides alone: if it names no zone, the result is empty and the files are
    // not consulted.
    return LooksLikeZoneId(id) ? id : std::string();
  }
  char target[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length. A plain file
  // instead of a link gives -1 and leads on to the text file.
  const ssize_t n = ::readlink(localTimePath.c_str(), target, sizeof target - 1);
  if (n > 0) {
    std::string id = ZoneIdOfPath(std::string(target, static_cast<std::size_t>(n)));
    if (LooksLikeZoneId(id)) return id;
  }
  std::ifstream file(timezoneFilePath);
  std::string line;
  if (std::getline(file, line)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (LooksLikeZoneId(line)) return line;
  }
  return {};
}

}  // namespace Platform::Details

DWORD GetDynamicTimeZoneInformation(PDYNAMIC_TIME_ZONE_INFORMATION information) {
  if (!information) return TIME_ZONE_ID_INVALID;
  std::memset(information, 0, sizeof *information);
  ::tzset();
  // localtime_r need not reread TZ itself, which is why tzset runs before it.
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  // tm_gmtoff is seconds east of UTC, the bias is minutes the other way: 3600 becomes -60.
  // Daylight time is already included.
  information->Bias = static_cast<LONG>(-local.tm_gmtoff / 60);

  const std::string id = Platform::Details::SystemIanaZoneId(std::getenv("TZ"), "/etc/localtime", "/etc/timezone");
  const std::u16string key = Platform::Utf8ToUtf16(Platform::WindowsZoneOfIanaId(id));
  // At most 127 units are copied, and 31 for the standard name, so the last unit of each array
  // keeps the zero from memset as terminator.
  const std::size_t n = std::min<std::size_t>(key.size(), 127);
  std::copy_n(key.data(), n, information->TimeZoneKeyName);
  std::copy_n(key.data(), std::min<std::size_t>(n, 31), information->StandardName);
  return local.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}
