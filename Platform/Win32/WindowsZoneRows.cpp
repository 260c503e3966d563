/*
 * Maps an IANA time zone id to the Windows zone name of the first table row that lists it, and
 * hands out the table itself. An id found in no row is turned into ICU's canonical id and looked
 * up once more.
 */
#include "Platform/Win32/WindowsZoneRows.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <string>

namespace Platform {
namespace {

constexpr WindowsZoneRow kRows[] = {
#include "Platform/Win32/WindowsZoneRows.inc"
};

// Compares whole entries between spaces, so "Etc/GMT" does not match inside "Etc/GMT+1". After the
// last entry pos becomes size + 1, which ends the loop.
bool ListsId(std::string_view list, std::string_view id) {
  std::size_t pos = 0;
  while (pos <= list.size()) {
    std::size_t end = list.find(' ', pos);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(pos, end - pos) == id) return true;
    pos = end + 1;
  }
  return false;
}

std::string_view FindZone(std::string_view id) {
  if (id.empty()) return {};
  for (const WindowsZoneRow& row : kRows)
    if (ListsId(row.ianaZones, id)) return row.windowsZone;
  return {};
}

}  // namespace

std::span<const WindowsZoneRow> WindowsZoneRows() { return kRows; }

std::string_view WindowsZoneOfIanaId(std::string_view ianaId) {
  if (std::string_view zone = FindZone(ianaId); !zone.empty()) return zone;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString canonical;
  icu::TimeZone::getCanonicalID(icu::UnicodeString::fromUTF8(icu::StringPiece(ianaId.data(),
                                                                                static_cast<int32_t>(ianaId.size()))),
                                canonical, status);
  if (U_FAILURE(status)) return {};
  std::string text;
  canonical.toUTF8String(text);
  // An id that is already canonical has just been missed, so a second search is pointless.
  return text == ianaId ? std::string_view() : FindZone(text);
}

}  // namespace Platform
