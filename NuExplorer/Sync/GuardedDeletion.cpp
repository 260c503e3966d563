#include "NuExplorer/Sync/GuardedDeletion.h"

#include <utility>


GuardedDeletion::Match GuardedDeletion::Check(const WinPath& localPath, const WinPath& sidePath) {
  return Visit(localPath, sidePath, true);
}

GuardedDeletion::Match GuardedDeletion::Visit(const WinPath& localPath, const WinPath& sidePath, bool top) {
  const std::unique_ptr<FileAttributeInterface> now = m_side.listing.MakeFileAttribute(sidePath);
  if (!now || !now->IsValid()) return Match::Differs;  // what cannot be read is kept
  if (!now->Exists()) return Match::Gone;
  const std::unique_ptr<FileAttributeInterface> row = m_side.row(localPath);
  Match match = Match::Matches;
  if (!row || row->IsDirectory() != now->IsDirectory()) {
    match = Match::Differs;
  } else if (!now->IsDirectory()) {
    match = IsSameFileAttribute(*now, *row) ? Match::Matches : Match::Differs;
  } else {
    const auto [base, vf, relative] = m_side.listing.GetDecompositor().DecomposeInto3Parts(sidePath);
    auto listing = m_side.listing.ListAndMakeFileAttributesMap(vf, relative, [] { return false; });
    auto& [names, attributes, result, leftOut] = listing;
    if (result != FileAttributesInterface::Result::Success || !leftOut.empty()) return Match::Differs;
    std::vector<std::pair<WinPath, WinPath>> matching;  // (local, side) of the children that match
    for (const auto& [name, attribute] : attributes) {
      if (!attribute) continue;
      const WinPath childSide = attribute->GetPath();
      const WinPath childLocal = localPath / childSide.filename();
      const Match child = Visit(childLocal, childSide, false);
      if (child == Match::Differs) match = Match::Differs;
      if (child == Match::Matches) matching.emplace_back(childLocal, childSide);
    }
    if (match == Match::Differs) {
      // What matched goes on its own; the folder stays for the rest.
      for (const auto& [childLocal, childSide] : matching)
        if (m_side.remove(childSide)) m_side.dropRows(childLocal);
    }
  }
  // The rows of what stays (and of what went below it) go with the top's.
  if (match == Match::Differs && top) m_side.dropRows(localPath);
  return match;
}
