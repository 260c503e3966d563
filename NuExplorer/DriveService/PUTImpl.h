// One upload to the company drive as a request object: the fixed sequence
// (readable source, check-upload, parent id, request, reply checks) in the
// base, and the HTTP half in the upload strategy the object owns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "NuExplorer/ServerManager/APIParameter.h"
#include "NuExplorer/DriveService/UploadStrategies.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CPartialUploadSession;
class KelmoDriveServerManager;
struct SAsyncTransfer;

class BasePUTImpl {
 public:
  // Resets the thread's last error and brings the path into the current
  // language.
  BasePUTImpl(KelmoDriveServerManager* manager, CString clientPath, CString localPath);
  virtual ~BasePUTImpl();
  BasePUTImpl(const BasePUTImpl&) = delete;
  BasePUTImpl& operator=(const BasePUTImpl&) = delete;

  // 1 when the upload finished (or, in the background or partial, started).
  int PUTImpl();

  virtual SAsyncTransfer* DetachAsyncResult(std::u16string* fileId);
  virtual CPartialUploadSession* GetPartialUploadSession();
  virtual std::shared_ptr<UploadResponse> GetUploadResponse();

  // Receives the code of a failed check-upload, parent lookup or start.
  std::int32_t* errorOut = nullptr;

 protected:
  virtual DWORD RequestUpload(std::shared_ptr<CheckUploadResponse> reply);
  virtual bool CheckHTTPStatusCodePassed();
  virtual bool HandleUploadResponse();
  virtual void OnUploaded(const CString& fileId);
  // Takes the parameter's modification time; destroys an auto-delete one.
  void TakeParameter(CPUTParameter* parameter);

  KelmoDriveServerManager* manager;  // not owned
  CString clientPath;
  CString localPath;
  INT64 modifiedTime = 0;
  INT64 dataSize = 0;
  std::unique_ptr<UploadStrategy> strategy;
};

class KelmoDrivePUTImpl : public BasePUTImpl {
 public:
  struct InBackground {};

  // From a local file.
  KelmoDrivePUTImpl(KelmoDriveServerManager* manager, CString clientPath, CString localPath, CPUTParameter* parameter);
  // From the caller's buffer.
  KelmoDrivePUTImpl(KelmoDriveServerManager* manager, CString clientPath, const char* data, int length,
                    CPUTParameter* parameter);
  // From a local file in the background.
  KelmoDrivePUTImpl(KelmoDriveServerManager* manager, CString clientPath, CString localPath, CPUTParameter* parameter,
                    InBackground);
  // Partial: the body of the declared size (negative: unknown) follows
  // through the session.
  KelmoDrivePUTImpl(KelmoDriveServerManager* manager, CString clientPath, INT64 declaredSize,
                    CPUTParameter* parameter);
};
