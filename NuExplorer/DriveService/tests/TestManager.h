// A company-drive manager whose operations of other concerns do nothing.
#pragma once

#include "NuExplorer/DriveService/KelmoDriveServerManager.h"

class TestManager : public KelmoDriveServerManager {
 public:
  using KelmoDriveServerManager::KelmoDriveServerManager;
  int PUT(CString, CString, CPUTParameter*) override { return 0; }
  int PUT(CString, const char*, int, CPUTParameter*) override { return 0; }
  CPartialUploadSession* CreatePartialUploadSession(CString, INT64, std::int32_t*, CPUTParameter*) override {
    return nullptr;
  }
  SAsyncTransfer* AsyncPUT(CString, CString, CAsyncPUTParameter*) override { return nullptr; }
  int CheckUpload(CString, CString, INT64, CCheckUploadParameter*) override { return 0; }
};

