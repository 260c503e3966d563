// The local side of a sync pair: one-level listings of local folders
// through the platform's directory calls.
#pragma once

#include "NuExplorer/Sync/FileAttributesInterface.h"

class LocalSyncFolderManager final : public FileAttributesInterface {
 public:
  LocalSyncFolderManager(WinPath localBasePath, ExplorerLanguage::Language language);

  OrbCommon::Generator<std::unique_ptr<FileAttributeInterface>> GenerateFileAttribute(WinPath path) override;
  // Not supported on the local side: throws "Not supported.".
  std::optional<Listing> ListAndMakeFileAttributesMap(VirtualFolder vf, const WinPath& relative,
                                                      OrbCommon::FileTime since) override;
  // Of names that differ only by letter case the first in code-unit order
  // is listed; the others come back in the fourth member.
  Listing ListAndMakeFileAttributesMap(VirtualFolder vf, const WinPath& relative,
                                       const std::function<bool()>& stop) override;
  std::unique_ptr<FileAttributeInterface> MakeFileAttribute(const WinPath& path) override;

  // Whether the folder of the path holds another name that differs from
  // the path's own only by letter case.
  bool HasCaseOnlySibling(const WinPath& path) const;
};
