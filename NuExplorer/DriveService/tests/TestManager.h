// The company-drive manager as the tests build it.
#pragma once

#include "NuExplorer/DriveService/KelmoDriveServerManager.h"

class TestManager : public KelmoDriveServerManager {
 public:
  using KelmoDriveServerManager::KelmoDriveServerManager;
};

