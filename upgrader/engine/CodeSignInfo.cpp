#include "upgrader/engine/CodeSignInfo.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "codesign/SignerNames.h"
#include "codesign/VerifyCodeSign.h"

namespace nsUtility {

std::u16string CCodeSignInfo::TakeFirstName(std::u16string& list) {
  const std::size_t separator = list.find(u';');
  if (separator == std::u16string::npos) {
    std::u16string all = std::move(list);
    list.clear();
    return all;
  }
  std::u16string first = list.substr(0, separator);
  list.erase(0, separator + 1);
  return first;
}

std::vector<std::u16string> CCodeSignInfo::AcceptedNames(const std::u16string& accepted) {
  const std::vector<std::u16string> makers = codesign::MakersSignerNames();
  // Metadata is no authority on whom to trust: without a list the makers' names hold.
  if (accepted.empty() || accepted == u"ALL_PUBLISHER") return makers;
  std::vector<std::u16string> names;
  std::u16string list = accepted;
  for (;;) {
    const std::u16string entry = TakeFirstName(list);
    if (entry.empty()) break;
    if (std::find(makers.begin(), makers.end(), entry) != makers.end()) names.push_back(entry);
  }
  return names;
}

std::int32_t CCodeSignInfo::VerifyFile(const std::u16string& path, const std::u16string& accepted,
                                       std::int32_t attempts) {
  if (attempts <= 0) return 1;
  const std::vector<std::u16string> names = AcceptedNames(accepted);
  std::int32_t result = 1;
  for (std::int32_t attempt = 0; attempt < attempts; ++attempt) {
    switch (VerifyCodeSign(path, names)) {
      case 0:
        return 0;
      case codesign::kSignerNotAccepted:
        return 2;
      case codesign::kSignatureNotTrusted:
        result = 3;
        break;
      default:
        result = 1;
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return result;
}

}  // namespace nsUtility
