// The records that the drive service's queries hand back beside the
// resource records: folder-list entries, signed-in clients, modified folders.
#pragma once

#include <cstdint>

#include "NuExplorer/ServerManager/KelmoDriveServerOperations.h"
#include "OrbCommon/FileClock.h"
#include "Platform/MFC/CString.h"

struct FolderListEntry {
  CString name;
  std::int32_t hasChildFolders = 0;
};

// One desktop client signed in with the account.
struct LoginInformation {
  CString clientKey;     // "clientKey"
  CString clientIp;      // "clientIp"
  CString loggedInTime;  // "loggedInTime", as sent
};
