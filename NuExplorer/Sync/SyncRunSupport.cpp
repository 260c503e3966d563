/*
 * Builds child paths and looks up entries for one side of a sync run.
 */
#include "NuExplorer/Sync/SyncRunSupport.h"

WinPath ChildPath(const FileAttributesInterface& side, VirtualFolder vf, const WinPath& relative,
                  const UniformPathComponent& name) {
  // A name that stands for a virtual folder replaces both vf and relative: its path starts again
  // at the side's sync root.
  if (name.HoldsVirtualFolder()) return MakeVirtualFolderPath(side.GetLanguage(), side.GetSyncPath(), name.Folder(), {});
  return MakeVirtualFolderPath(side.GetLanguage(), side.GetSyncPath(), vf, relative, name.Name());
}

const FileAttributeInterface* EntryOf(const FileAttributesInterface::AttributeMap& map,
                                      const UniformPathComponent& name) {
  auto it = map.find(name);
  // The pointer belongs to the map and is valid only while the listing lives.
  return it == map.end() ? nullptr : it->second.get();
}

bool IsFolderIn(const FileAttributesInterface::AttributeMap& map, const UniformPathComponent& name) {
  const FileAttributeInterface* a = EntryOf(map, name);
  return a && a->IsDirectory();
}

FileAttributesInterface::Listing EmptyListing() {
  FileAttributesInterface::Listing listing;
  // Marked as a success so that it reads as a folder without entries, not as a failed listing.
  std::get<2>(listing) = FileAttributesInterface::Result::Success;
  return listing;
}
