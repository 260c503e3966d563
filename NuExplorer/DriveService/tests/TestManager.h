// A company-drive manager whose operations of other concerns do nothing.
#pragma once

#include "NuExplorer/DriveService/KelmoDriveServerManager.h"

class TestManager : public KelmoDriveServerManager {
 public:
  using KelmoDriveServerManager::KelmoDriveServerManager;
  int GetVolumeSize(INT64&, INT64&, CVolumeSizeParameter*) override { return 0; }
};

