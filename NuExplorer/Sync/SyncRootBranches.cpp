/*
 * Compares paths as lists of names, so that "Shared2" is never taken for something below "Shared",
 * as a plain text prefix would be. The roots are read from LocalizedRootNames on each call.
 */
#include "NuExplorer/Sync/SyncRootBranches.h"

#include <algorithm>
#include <string>
#include <vector>

#include "NuCommon/LocalizedRootNames.h"
#include "controls/NoCase.h"

namespace {

// The names of the path, without its root and separators.
std::vector<std::u16string> Names(const WinPath& path) { return path.relative_path().elements(); }

// The count must not exceed the length of either list; the callers see to that.
bool NamesAgree(const std::vector<std::u16string>& a, const std::vector<std::u16string>& b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!EqualsNoCase(a[i], b[i])) return false;
  return true;
}

}  // namespace

bool IsSameBranch(const WinPath& a, const WinPath& b) {
  const std::vector<std::u16string> x = Names(a), y = Names(b);
  // Without this test an empty path would compare zero names and agree with everything.
  if (x.empty() || y.empty()) return false;
  return NamesAgree(x, y, std::min(x.size(), y.size()));
}

bool IsInReceivedSharesBranch(const WinPath& serverPath) {
  return IsSameBranch(serverPath, WinPath(LocalizedRootNames.SharedPath));
}

bool IsCertificateFolderPath(const WinPath& serverPath) {
  const std::vector<std::u16string> path = Names(serverPath), root = Names(WinPath(LocalizedRootNames.NpkiPath));
  // Unlike IsSameBranch, a path shorter than the root is refused, so folders above it do not
  // match.
  return !root.empty() && path.size() >= root.size() && NamesAgree(path, root, root.size());
}
