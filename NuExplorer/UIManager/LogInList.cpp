/*
 * Builds the list of the account's other signed-in devices as JSON, dropping records with a local
 * address and rewriting each remaining time for display by cutting fixed positions out of it.
 */
#include "NuExplorer/UIManager/LogInList.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Platform/Text/CodePage.h"

namespace {

// The characters [first, first + count) of the text, as far as it holds them.
CString Piece(const CString& text, int first, int count) {
  // Also covers an empty text, so Mid never gets a start at or past the end.
  if (first >= text.GetLength()) return CString();
  return text.Mid(first, std::min(count, text.GetLength() - first));
}

std::string Utf8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }

}  // namespace

CString FormatLoggedInTime(const CString& loggedInTime) {
  const int t = loggedInTime.Find(u'T');
  if (t < 0) return loggedInTime;
  const CString date = loggedInTime.Left(t);
  const CString time = Piece(loggedInTime, t + 1, 5);
  CString formatted;
  // Positions 4 and 7 of the date, the separators, are skipped unchecked. A short text leaves
  // gaps: "2024-03T09" gives "2024.03. 09".
  formatted.Format(u"%s.%s.%s %s", Piece(date, 0, 4).GetString(), Piece(date, 5, 2).GetString(),
                   Piece(date, 8, 2).GetString(), time.GetString());
  return formatted;
}

nlohmann::json LogInListDetail(const std::vector<LoginInformation>& records,
                               const std::vector<CString>& localAddresses) {
  nlohmann::json list = nlohmann::json::array();
  for (const LoginInformation& record : records) {
    // This machine, or another device that reports the same address.
    if (std::find(localAddresses.begin(), localAddresses.end(), record.clientIp) != localAddresses.end()) continue;
    list.push_back({{"ClientKey", Utf8(record.clientKey)},
                    {"DateTime", Utf8(FormatLoggedInTime(record.loggedInTime))},
                    {"IP", Utf8(record.clientIp)}});
  }
  // nullptr becomes a JSON null, so the caller gets no empty array.
  if (list.empty()) return nullptr;
  return list;
}
