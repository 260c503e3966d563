/*
 * Answers each operation with a failure value, 0 or null, after one shared helper has set the
 * thread's last error and logged a warning. No argument is read and no request is sent.
 */
#include "NuExplorer/DriveService/UnsupportedServerOperations.h"

#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Win32/Error.h"

namespace {

// The operation name appears only in the log; the error code is the same for all of them.
void Refuse(const char* operation) {
  SetServerLastError(ERROR_NOT_SUPPORTED);
  OrbLogger(u"KelmoDriveServerManager").Warn("{} is not supported", operation);
}

}  // namespace

int UnsupportedServerOperations::PUT(CString, CString, CPUTParameter*) {
  Refuse("PUT");
  return 0;
}

int UnsupportedServerOperations::PUT(CString, const char*, int, CPUTParameter*) {
  Refuse("PUT");
  return 0;
}

CPartialUploadSession* UnsupportedServerOperations::CreatePartialUploadSession(CString, INT64, std::int32_t* error,
                                                                                CPUTParameter*) {
  // The caller may pass null when it needs no code here; the last server error carries it too.
  if (error) *error = ERROR_NOT_SUPPORTED;
  Refuse("CreatePartialUploadSession");
  return nullptr;
}

// Both sizes stay as the caller had them, so they mean nothing after a 0.
int UnsupportedServerOperations::GetVolumeSize(INT64&, INT64&, CVolumeSizeParameter*) {
  Refuse("GetVolumeSize");
  return 0;
}

SAsyncTransfer* UnsupportedServerOperations::AsyncPUT(CString, CString, CAsyncPUTParameter*) {
  Refuse("AsyncPUT");
  return nullptr;
}

int UnsupportedServerOperations::CheckUpload(CString, CString, INT64, CCheckUploadParameter*) {
  Refuse("CheckUpload");
  return 0;
}
