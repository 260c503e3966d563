// The events whose work this drive does not serve: reading and writing
// contents, creating, deleting and renaming items. Each answers "not
// supported", so no program sees empty content or a change reported done
// that never reaches the server. The close only ends the open it matches.
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "Platform/Win32/Error.h"

namespace {
template <class Params>
INT Unsupported(Params* e) {
  e->ResultCode = ERROR_NOT_SUPPORTED;
  return ERROR_NOT_SUPPORTED;
}
}  // namespace

INT CDrive::FireCreateFile(CBFSCreateFileEventParams* e) { return Unsupported(e); }
INT CDrive::FireReadFile(CBFSReadFileEventParams* e) { return Unsupported(e); }
INT CDrive::FireWriteFile(CBFSWriteFileEventParams* e) { return Unsupported(e); }
INT CDrive::FireCanFileBeDeleted(CBFSCanFileBeDeletedEventParams* e) {
  e->CanBeDeleted = FALSE;
  return Unsupported(e);
}
INT CDrive::FireDeleteFile(CBFSDeleteFileEventParams* e) { return Unsupported(e); }
INT CDrive::FireRenameOrMoveFile(CBFSRenameOrMoveFileEventParams* e) { return Unsupported(e); }

INT CDrive::FireCleanupFile(CBFSCleanupFileEventParams* e) {
  e->ResultCode = 0;
  return 0;
}

INT CDrive::FireCloseFile(CBFSCloseFileEventParams* e) {
  auto* node = static_cast<CNode*>(e->FileContext);
  if (node && node->m_OpenCount.fetch_sub(1) == 1) node->SetSnapshotOwner(CString(), FALSE);
  e->ResultCode = 0;
  return 0;
}
