// One download of the company drive as a request object: the fixed
// sequence (failure cache, file id, download address, request, reply
// checks) in the base, the drive's steps in the subclass, and the HTTP half
// in the download strategy the object owns.
#pragma once

#include <memory>

#include "NuExplorer/DriveService/DownloadStrategies.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class KelmoDriveServerManager;

class BaseGETImpl {
 public:
  BaseGETImpl(KelmoDriveServerManager* manager, CString clientPath, INT64 rangeFrom, INT64 rangeTo,
              std::unique_ptr<DownloadStrategy> strategy);
  virtual ~BaseGETImpl();
  BaseGETImpl(const BaseGETImpl&) = delete;
  BaseGETImpl& operator=(const BaseGETImpl&) = delete;

  // 1 when the range was received (or, streamed, the transfer started).
  int GET();

  DownloadStrategy& Strategy() const { return *strategy; }

 protected:
  virtual CString _GetDownloadUrl(const CString& fileId) = 0;
  virtual DWORD RequestDownload(const CString& url);
  virtual void Cleanup();
  virtual bool CheckHTTPStatusCodePassed();
  virtual bool CheckReceivedLength();
  virtual void ResetError();

  // The file id of the path; empty (last error set) for a folder, an
  // unknown path or a failed lookup.
  CString _QueryOnlyFileID();

  KelmoDriveServerManager* manager;  // not owned
  CString clientPath;
  INT64 rangeFrom;
  INT64 rangeTo;
  std::unique_ptr<DownloadStrategy> strategy;
};

class KelmoDriveGETImpl : public BaseGETImpl {
 public:
  // Tag of the background download to a file.
  struct InBackground {};

  // To memory: the length of the body goes to *outLength.
  KelmoDriveGETImpl(KelmoDriveServerManager* manager, CString clientPath, int* outLength, INT64 rangeFrom,
                    INT64 rangeTo);
  // To a local file.
  KelmoDriveGETImpl(KelmoDriveServerManager* manager, CString clientPath, CString localPath, INT64 rangeFrom,
                    INT64 rangeTo);
  // To a local file while the caller goes on.
  KelmoDriveGETImpl(KelmoDriveServerManager* manager, CString clientPath, CString localPath, INT64 rangeFrom,
                    INT64 rangeTo, InBackground);
  // Streamed piece by piece to the callback.
  KelmoDriveGETImpl(KelmoDriveServerManager* manager, CString clientPath, ServerProgressCallback callback,
                    void* userData, INT64 rangeFrom, INT64 rangeTo);
  // With a strategy of the caller's.
  KelmoDriveGETImpl(KelmoDriveServerManager* manager, CString clientPath, INT64 rangeFrom, INT64 rangeTo,
                    std::unique_ptr<DownloadStrategy> strategy);

 protected:
  CString _GetDownloadUrl(const CString& fileId) override;
  void ResetError() override;
};
