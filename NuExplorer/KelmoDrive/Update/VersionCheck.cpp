/*
 * Decides whether an offered version beats the installed one by comparing their numbers from left
 * to right. Both texts go through GetParsedVersion, and the first differing number settles the
 * answer.
 */
#include "NuExplorer/KelmoDrive/Update/VersionCheck.h"

#include <algorithm>
#include <stdexcept>

#include "NuCommon/ProductFolders.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "Platform/Text/CodePage.h"

namespace UpdateVersion {

std::vector<int> GetParsedVersion(const std::string& version) {
  std::vector<int> numbers;
  if (version.empty()) return numbers;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = version.find('.', start);
    const std::string piece = version.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    try {
      // stoi stops at the first non-digit after a number, so "1.2b.3" gives {1, 2, 3}; "1..2"
      // gives {1}, as the empty piece throws.
      numbers.push_back(std::stoi(piece));
    } catch (const std::logic_error&) {
      // Numbers too large for an int end up here as well.
      OrbLogger(u"Notice").Error("Invalid version: {}", version);
      return numbers;
    }
    if (dot == std::string::npos) return numbers;
    start = dot + 1;
  }
}

bool IsNeedUpdate(const std::string& version) {
  if (!NetworkLibrary::IsNetworkAvailableCached()) return false;
  const std::string installed = Platform::Utf16ToUtf8(NuUtility::GetInstalledVersion().View());
  if (installed.empty()) {
    OrbLogger(u"Notice").Error("Installed version is empty");
    return false;
  }
  const std::vector<int> have = GetParsedVersion(installed);
  const std::vector<int> offered = GetParsedVersion(version);
  const std::size_t common = std::min(have.size(), offered.size());
  // Installed 1.2.10 against offered 1.3 is settled at the second number: 2 < 3, so true.
  // Installed 1.2 against 1.2.1 agrees throughout and gives false, as does an offer without a
  // leading number.
  for (std::size_t i = 0; i < common; ++i)
    if (have[i] != offered[i]) return have[i] < offered[i];
  return false;
}

}  // namespace UpdateVersion
