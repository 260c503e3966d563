// The HTTP half of one download: a GET of a file's download address for a
// byte range on a pooled session of the account, then the judgement of the
// reply. The kinds differ in where the body goes: memory, a local file, a
// local file while the caller goes on, or piece by piece to a callback.
#pragma once

#include <cstdint>

#include "NuExplorer/DriveService/CookieAddress.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class KelmoDriveServerManager;
struct SAsyncTransfer;

// The range end that means "up to the end of the file".
constexpr INT64 kRangeToEnd = INT64_MAX;

class DownloadStrategy {
 public:
  DownloadStrategy(KelmoDriveServerManager* manager, INT64 rangeFrom, INT64 rangeTo);
  virtual ~DownloadStrategy() = default;
  DownloadStrategy(const DownloadStrategy&) = delete;
  DownloadStrategy& operator=(const DownloadStrategy&) = delete;

  // The received bytes, owned by the caller (free()); null when none.
  virtual char* GetData() { return nullptr; }
  virtual void ResetData() {}
  // Starts the GET; the error flags of the start (0 when started).
  virtual DWORD Request(const CString& url) = 0;
  // The background transfer, handed over to the caller.
  virtual SAsyncTransfer* DetachAsyncResult() { return nullptr; }
  // Called when the request did not start.
  virtual void Cleanup() {}
  virtual bool CheckHTTPStatusCodePassed(const CString& clientPath) { return true; }
  virtual bool CheckReceivedLength(const CString& clientPath) { return true; }

  INT64 RangeFrom() const { return rangeFrom; }
  INT64 RangeTo() const { return rangeTo; }

 protected:
  // Session, URL, range and the identity headers on the request; false
  // (flags in `flags`) when no request could be prepared.
  bool Open(DriveRequest& request, const CString& url, DWORD& flags);
  // Starts a prepared request; the flags of the start.
  static DWORD Start(DriveRequest& request);
  // The reply check shared by the synchronous kinds; a failure is kept
  // in the manager's failure cache.
  bool CheckStatus(OrbNetwork::CHTTPSessionResult& result, const CString& clientPath, const char* call);
  bool CheckLength(OrbNetwork::CHTTPSessionResult& result, const CString& clientPath);

  KelmoDriveServerManager* manager = nullptr;
  INT64 rangeFrom = 0;
  INT64 rangeTo = kRangeToEnd;
};

// The body in memory, handed to the caller by GetData.
class DownloadDataStrategy : public DownloadStrategy {
 public:
  DownloadDataStrategy(KelmoDriveServerManager* manager, int* outLength, INT64 rangeFrom, INT64 rangeTo);

  char* GetData() override;
  void ResetData() override;
  DWORD Request(const CString& url) override;
  bool CheckHTTPStatusCodePassed(const CString& clientPath) override;
  bool CheckReceivedLength(const CString& clientPath) override;

 private:
  int* outLength;
  DriveRequest request;
};

// The body written to a local file; an error reply leaves no file.
class DownloadToFileStrategy : public DownloadStrategy {
 public:
  DownloadToFileStrategy(KelmoDriveServerManager* manager, CString localPath, INT64 rangeFrom, INT64 rangeTo);

  DWORD Request(const CString& url) override;
  bool CheckHTTPStatusCodePassed(const CString& clientPath) override;
  bool CheckReceivedLength(const CString& clientPath) override;

 private:
  CString localPath;
  DriveRequest request;
};

// The body written to a local file in the background: the transfer goes on
// in a holder that DetachAsyncResult hands to the caller.
class AsyncDownloadToFileStrategy : public DownloadStrategy {
 public:
  AsyncDownloadToFileStrategy(KelmoDriveServerManager* manager, CString localPath, INT64 rangeFrom, INT64 rangeTo);
  ~AsyncDownloadToFileStrategy() override;

  // Each call makes a new holder and releases the one before.
  DWORD Request(const CString& url) override;
  SAsyncTransfer* DetachAsyncResult() override;

 private:
  CString localPath;
  SAsyncTransfer* holder = nullptr;  // owned until detached
  bool holderStarted = false;
};

// The body handed to the caller's callback piece by piece on the HTTP
// layer's threads (GetProgress). A started transfer owns its result and
// context; they are freed once it is over.
class DownloadWithProgressStrategy : public DownloadStrategy {
 public:
  DownloadWithProgressStrategy(KelmoDriveServerManager* manager, ServerProgressCallback callback, void* userData,
                               INT64 rangeFrom, INT64 rangeTo);
  ~DownloadWithProgressStrategy() override;

  DWORD Request(const CString& url) override;
  // Frees the result and context of a request that did not start.
  void Cleanup() override;

 protected:
  // The heap result of one request.
  virtual CProgressSessionResult* MakeResult();

 private:
  SProgressContext* progressContext = nullptr;
  CProgressSessionResult* result = nullptr;
  OrbNetwork::CSession* session = nullptr;  // held while the result is ours
  ServerProgressCallback callback;
  void* userData;
};
