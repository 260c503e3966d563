// What a server manager does with the sync code's server reads while its
// drive is mounted, so that the drive shows what sync has just read. The
// sync code reaches it on the account's manager (dynamic_cast); a manager
// without a mounted drive leaves both calls without effect.
#pragma once

#include "NuExplorer/ServerManager/ResourceObject.h"
#include "Platform/MFC/CString.h"

class MountedDriveView {
 public:
  virtual ~MountedDriveView() = default;

  // The drive's node of the path, made when missing, is filled from the
  // path's record.
  virtual void RefreshDriveNode(CString path, const CResourceObject& record) = 0;
  // The drive's child list of the folder is rebuilt from a depth-1 listing
  // of it (the folder's own record first), and the system told that the
  // folder changed.
  virtual void RefreshDriveFolder(CString folder, const CResourceObjectList& records) = 0;
};
