// The operations of the server interface that the company drive's manager
// does not answer itself: each fails at once with ERROR_NOT_SUPPORTED as the
// thread's last server error and a warning in the log, so that a caller
// sees a failure and never a made-up result. The manager overrides the ones
// it answers.
#pragma once

#include <cstdint>
#include <string>

#include "NuExplorer/ServerManager/ServerManager.h"

class UnsupportedServerOperations : public CServerManager {
 public:
  using CServerManager::CServerManager;

  int PUT(CString path, CString localFile, CPUTParameter* parameter) override;
  int PUT(CString path, const char* data, int length, CPUTParameter* parameter) override;
  // Null, the code also in *error.
  CPartialUploadSession* CreatePartialUploadSession(CString path, INT64 fileSize, std::int32_t* error,
                                                    CPUTParameter* parameter) override;
  int GetVolumeSize(INT64& freeBytes, INT64& totalBytes, CVolumeSizeParameter* parameter) override;
  SAsyncTransfer* AsyncPUT(CString path, CString localFile, CAsyncPUTParameter* parameter) override;
  int CheckUpload(CString parentPath, CString fileName, INT64 fileSize, CCheckUploadParameter* parameter) override;
};
