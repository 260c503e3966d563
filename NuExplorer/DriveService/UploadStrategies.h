// The HTTP half of one upload: the check-upload reply's address turned into
// the upload URL, a PUT on a pooled session of the account, then the
// judgement and parsing of the reply. The kinds differ in where the body
// comes from (a local file, a caller's buffer, a local file in the
// background, or written later through a partial upload session).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "NuExplorer/DriveService/DriveRequest.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CPartialUploadSession;
class KelmoDriveServerManager;
class KelmoDriveUploadSession;
struct CheckUploadResponse;
struct SAsyncTransfer;
namespace Json {
class Value;
}

// The parsed reply of an upload.
struct UploadResponse {
  std::string resourceCid;
  bool InjectionUploaded = false;  // only for the JSON text "true"
  std::string accessKey;
  std::int64_t streamLength = 0;
  std::int64_t resourceSize = 0;
};

// Fills target with a new reply read from the JSON object.
void ParseUploadResponse(const Json::Value& reply, std::shared_ptr<UploadResponse>& target);

// The upload URL: the address with "writeMode=overwrite" (after "?" when it
// has no query yet, else "&"), then the client mode. Empty for an address
// that may not carry the session cookie (not https).
CString BuildUploadUrl(const std::string& uploadUrl, std::int32_t clientMode);

class UploadStrategy {
 public:
  UploadStrategy(KelmoDriveServerManager* manager, INT64 dataSize);
  virtual ~UploadStrategy();
  UploadStrategy(const UploadStrategy&) = delete;
  UploadStrategy& operator=(const UploadStrategy&) = delete;

  // Starts the PUT; the error flags of the start (0 when started).
  virtual DWORD Request(std::shared_ptr<CheckUploadResponse> reply) = 0;
  virtual bool CheckHTTPStatusCodePassed() { return true; }
  virtual bool HandleUploadResponse() { return true; }
  // The background transfer, handed over; fileId (may be null) receives
  // the id of the uploaded file.
  virtual SAsyncTransfer* DetachAsyncResult(std::u16string* fileId) { return nullptr; }
  // The session made by Request, handed over to the caller.
  virtual CPartialUploadSession* GetPartialUploadSession() { return nullptr; }
  virtual std::shared_ptr<UploadResponse> GetUploadResponse() { return {}; }
  // Records that the upload of the path produced the id.
  virtual void OnUploaded(const CString& clientPath, const CString& fileId) = 0;

 protected:
  KelmoDriveServerManager* manager;  // not owned
  INT64 dataSize;
};

// The shared part of the two kinds whose outcome is known at once.
class SynchronousUploadStrategy : public UploadStrategy {
 public:
  bool CheckHTTPStatusCodePassed() override;
  bool HandleUploadResponse() override;
  std::shared_ptr<UploadResponse> GetUploadResponse() override { return uploadResponse; }
  void OnUploaded(const CString& clientPath, const CString& fileId) override;

 protected:
  SynchronousUploadStrategy(KelmoDriveServerManager* manager, INT64 dataSize, const char* name, const char16_t* category);
  // Session, URL and identity headers; false (flags set) when refused.
  bool Open(const std::shared_ptr<CheckUploadResponse>& reply, DWORD& flags);
  DWORD Start();

  DriveRequest request;
  std::shared_ptr<UploadResponse> uploadResponse;

 private:
  const char* name;      // "<Kind>::CheckHTTPStatusCodePassed"
  const char16_t* category;  // the log category of the reply's parse
};

class FromFilePathUploadStrategy : public SynchronousUploadStrategy {
 public:
  FromFilePathUploadStrategy(KelmoDriveServerManager* manager, CString localPath, INT64 transferTotal);
  DWORD Request(std::shared_ptr<CheckUploadResponse> reply) override;

 private:
  CString localPath;
  INT64 transferTotal;
};

class FromDataUploadStrategy : public SynchronousUploadStrategy {
 public:
  FromDataUploadStrategy(KelmoDriveServerManager* manager, const char* data, INT64 length);
  DWORD Request(std::shared_ptr<CheckUploadResponse> reply) override;

 private:
  const char* data;  // the caller's
};

// The body read from a local file in the background: the transfer goes on
// in a holder that DetachAsyncResult hands to the caller.
class AsyncUploadStrategy : public UploadStrategy {
 public:
  AsyncUploadStrategy(KelmoDriveServerManager* manager, CString localPath, INT64 transferTotal);
  ~AsyncUploadStrategy() override;

  DWORD Request(std::shared_ptr<CheckUploadResponse> reply) override;
  SAsyncTransfer* DetachAsyncResult(std::u16string* fileId) override;
  void OnUploaded(const CString& clientPath, const CString& fileId) override;

 private:
  CString localPath;
  SAsyncTransfer* holder = nullptr;  // owned until detached
  bool holderStarted = false;
  CString fileId;
  INT64 transferTotal;
};

// The request and its headers go out now; the caller writes the body
// through the session GetPartialUploadSession hands over.
class PartialUploadStrategy : public UploadStrategy {
 public:
  PartialUploadStrategy(KelmoDriveServerManager* manager, CString clientPath, INT64 dataSize);
  // A session never handed over goes with the strategy.
  ~PartialUploadStrategy() override;

  DWORD Request(std::shared_ptr<CheckUploadResponse> reply) override;
  CPartialUploadSession* GetPartialUploadSession() override;
  void OnUploaded(const CString& clientPath, const CString& fileId) override;

 private:
  CString clientPath;
  KelmoDriveUploadSession* session = nullptr;
  bool sessionStarted = false;
  bool handedOver = false;
};
