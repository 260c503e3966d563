// The events whose work this drive does not serve: deleting and renaming
// items. Each answers "not supported", so no program sees a change reported
// done that never reaches the server.
#include "NuExplorer/FileManager/Drive.h"
#include "Platform/Win32/Error.h"

namespace {
template <class Params>
INT Unsupported(Params* e) {
  e->ResultCode = ERROR_NOT_SUPPORTED;
  return ERROR_NOT_SUPPORTED;
}
}  // namespace

INT CDrive::FireCanFileBeDeleted(CBFSCanFileBeDeletedEventParams* e) {
  e->CanBeDeleted = FALSE;
  return Unsupported(e);
}
INT CDrive::FireDeleteFile(CBFSDeleteFileEventParams* e) { return Unsupported(e); }
INT CDrive::FireRenameOrMoveFile(CBFSRenameOrMoveFileEventParams* e) { return Unsupported(e); }
