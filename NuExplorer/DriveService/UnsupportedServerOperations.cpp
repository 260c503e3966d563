#include "NuExplorer/DriveService/UnsupportedServerOperations.h"

#include "NuExplorer/ServerLastError.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Win32/Error.h"

namespace {

void Refuse(const char* operation) {
  SetServerLastError(ERROR_NOT_SUPPORTED);
  OrbLogger(u"KelmoDriveServerManager").Warn("{} is not supported", operation);
}

}  // namespace

int UnsupportedServerOperations::GET(CString, ServerProgressCallback, void*, INT64, INT64) {
  Refuse("GET");
  return 0;
}

int UnsupportedServerOperations::GET(CString, CString, INT64, INT64) {
  Refuse("GET");
  return 0;
}

char* UnsupportedServerOperations::GET(CString, int* length, INT64, INT64) {
  if (length) *length = 0;
  Refuse("GET");
  return nullptr;
}

int UnsupportedServerOperations::PROPFIND(CString, CResourceObjectList&, int, CPROPFINDParamater*) {
  Refuse("PROPFIND");
  return 0;
}

int UnsupportedServerOperations::MKCOL(CString, CAPIParameter*) {
  Refuse("MKCOL");
  return 0;
}

int UnsupportedServerOperations::Delete(CString, CDeleteParameter*) {
  Refuse("Delete");
  return 0;
}

int UnsupportedServerOperations::MOVE(CString, CString, int* copied, CMOVEParameter*) {
  if (copied) *copied = 0;
  Refuse("MOVE");
  return 0;
}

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
  if (error) *error = ERROR_NOT_SUPPORTED;
  Refuse("CreatePartialUploadSession");
  return nullptr;
}

int UnsupportedServerOperations::GetVolumeSize(INT64&, INT64&, CVolumeSizeParameter*) {
  Refuse("GetVolumeSize");
  return 0;
}

int UnsupportedServerOperations::GetPathRestriction(CString) {
  Refuse("GetPathRestriction");
  return -1;
}

SAsyncTransfer* UnsupportedServerOperations::AsyncGET(CString, CString, INT64, INT64) {
  Refuse("AsyncGET");
  return nullptr;
}

SAsyncTransfer* UnsupportedServerOperations::AsyncPUT(CString, CString, CAsyncPUTParameter*) {
  Refuse("AsyncPUT");
  return nullptr;
}

int UnsupportedServerOperations::CheckUpload(CString, CString, INT64, CCheckUploadParameter*) {
  Refuse("CheckUpload");
  return 0;
}

int UnsupportedServerOperations::SetModifyTime(CString, FILETIME, CAPIParameter*) {
  Refuse("SetModifyTime");
  return 0;
}
