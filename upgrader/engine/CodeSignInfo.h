// Whether a package is signed by an accepted signer and its signature is
// trusted. The names accepted are always the makers' signer names of the
// machine's code-signing policy; the accepted-signer text can only narrow
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nsUtility {

class CCodeSignInfo {
 public:
  virtual ~CCodeSignInfo() = default;

  // 0 accepted and trusted; 1 no signer could be read (or attempts <= 0);
  // 2 the signer is not accepted; 3 the signature is not trusted. Failed
  // reads and trust checks are tried `attempts` times, 100 ms apart.
  static std::int32_t VerifyFile(const std::u16string& path, const std::u16string& accepted, std::int32_t attempts);
  // The makers' names that the accepted-signer text lets through: all of
  // them for "ALL_PUBLISHER" or an empty text, else the entries before the
  // first empty one that are makers' names (whole text, letter case counts).
  static std::vector<std::u16string> AcceptedNames(const std::u16string& accepted);
  // The text before the first ";" (all of it without one); the list keeps
  // what follows that ";".
  static std::u16string TakeFirstName(std::u16string& list);
};

}  // namespace nsUtility
