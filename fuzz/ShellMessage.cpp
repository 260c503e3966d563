// Bytes a shell extension or the trash view sends: loaded as every record
// of the shell messages, and as a list of objects created by class name.
#include <cstdint>
#include <functional>

#include "NuExplorer/ExplorerManager/ShellMessages/ContextMenuMessages.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ExplorerInformation.h"
#include "NuExplorer/ExplorerManager/ShellMessages/PathInfoList.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellItemAttribute.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ThumbnailMessages.h"
#include "NuExplorer/ExplorerManager/ShellMessages/TrashMessages.h"
#include "Platform/MFC/Archive.h"

namespace {

// Loads the same bytes as many kinds of shell message, each through a memory file and a loading
// archive of its own, so every reader starts at the first byte. Load covers the records that have
// a Serialize, LoadSnapshot the explorer information behind its header, and LoadObjectList a list
// whose objects the archive creates. A CArchiveException is the expected end for malformed bytes
// and is swallowed; any other exception leaves the loader and stops the run.
template <class Record>
void Load(const uint8_t* data, size_t size) {
  CMemFile file(const_cast<BYTE*>(data), static_cast<UINT>(size));
  CArchive ar(&file, CArchive::load, 4096);
  try {
    Record record;
    record.Serialize(ar);
  } catch (const CArchiveException&) {
  }
}

void LoadSnapshot(const uint8_t* data, size_t size) {
  CMemFile file(const_cast<BYTE*>(data), static_cast<UINT>(size));
  CArchive ar(&file, CArchive::load, 4096);
  CExplorerInformation info;
  try {
    // The number and the command come before the snapshot in the stream, so they are read first to
    // bring the archive to the right place; their values are not checked.
    INT32 magic;
    CString command;
    ar >> magic >> command;
    info.SerializeSnapshot(ar);
  } catch (const CArchiveException&) {
  }
}

void LoadObjectList(const uint8_t* data, size_t size) {
  CMemFile file(const_cast<BYTE*>(data), static_cast<UINT>(size));
  CArchive ar(&file, CArchive::load, 4096);
  // Declared outside the try, so objects loaded before an exception are still in the list
  // afterwards. CObList does not delete what its pointers refer to, so the loop at the end does.
  CObList list;
  try {
    list.Serialize(ar);
  } catch (const CArchiveException&) {
  }
  while (!list.IsEmpty()) delete list.RemoveHead();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Load<CContextMenuResult>(data, size);
  Load<ShellItemAttribute>(data, size);
  Load<CTrashInfo>(data, size);
  Load<CTrashThumbnail>(data, size);
  Load<CGoogleDriveTrashProperty>(data, size);
  Load<CQuilletTrash>(data, size);
  Load<CGoogleDriveTrash>(data, size);
  Load<CDroppedItem>(data, size);
  Load<ThumbnailProviderHeader>(data, size);
  Load<ThumbnailProviderDriveInfo>(data, size);
  Load<ThumbnailProviderItemInfo>(data, size);
  Load<KelmoDriveThumbnailProviderItemInfo>(data, size);
  Load<ThumbnailProviderItemInfoReq>(data, size);
  Load<ThumbnailProviderItemInfoList>(data, size);
  Load<ThumbnailProviderAroundItemList>(data, size);
  Load<ThumbnailProviderArountItemListReq>(data, size);
  Load<CPathInfoList>(data, size);
  LoadSnapshot(data, size);
  LoadObjectList(data, size);
  return 0;
}
