// The check-upload request that reserves a file on the company drive before
// its upload: the fixed sequence (uploadable place, parent id, request,
// reply checks) in the base, the drive's request and reply in the subclass.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "NuExplorer/ServerManager/APIParameter.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class KelmoDriveServerManager;

// The server's reservation: the file id and where its body goes.
struct CheckUploadResponse {
  std::string fileId;
  std::int64_t offset = 0;
  std::string uploadUrl;
  std::string uploadPath;
  std::string uploadQuery;
};

// The check-upload parameter of the company drive: the parsed reply goes to
// *replyHolder (may be null); the local file gives the modification time
// when none is set.
class CKelmoDriveCheckUploadParameter : public CCheckUploadParameter {
 public:
  std::shared_ptr<CheckUploadResponse>* replyHolder = nullptr;
  CString localPath;
  // The parent folder's id the check was made with (may be null).
  CString* parentIdHolder = nullptr;
};

class BaseCheckUploadImpl {
 public:
  BaseCheckUploadImpl(KelmoDriveServerManager* manager, CString parentPath, CString fileName, INT64 fileSize);
  virtual ~BaseCheckUploadImpl();
  BaseCheckUploadImpl(const BaseCheckUploadImpl&) = delete;
  BaseCheckUploadImpl& operator=(const BaseCheckUploadImpl&) = delete;

  // Non-zero when the server accepted the upload.
  int CheckUploadImpl();

  INT64 modifiedTime = 0;  // FILETIME; 0 = none given
  std::shared_ptr<CheckUploadResponse>* replyHolder = nullptr;
  CString localPath;
  CString* parentIdHolder = nullptr;

 protected:
  virtual DWORD _RequestCheckUploadAPI(std::int32_t resourceLocation, const CString& parentFileId) = 0;
  virtual bool _CheckHTTPStatusCodePassed() = 0;
  virtual bool _HandleCheckUploadResponse() = 0;

  bool _IsUploadable();
  // The parent's id; empty (100006) when it has none.
  CString _GetParentFileID();
  CString CombinedPath() const;

  KelmoDriveServerManager* manager;  // not owned
  CString parentPath;
  CString fileName;
  INT64 fileSize;
  DriveRequest request;
  std::string payload;  // the JSON body sent
};

class KelmoDriveCheckUploadImpl : public BaseCheckUploadImpl {
 public:
  using BaseCheckUploadImpl::BaseCheckUploadImpl;

  // The body: the five members in key order, text as UTF-8, and a line
  // feed; empty when the name has no UTF-8 form.
  static std::string MakeCheckUploadBody(const CString& fileName, INT64 fileSize, INT64 modifiedTime,
                                         const CString& localPath);

 protected:
  DWORD _RequestCheckUploadAPI(std::int32_t resourceLocation, const CString& parentFileId) override;
  bool _CheckHTTPStatusCodePassed() override;
  bool _HandleCheckUploadResponse() override;
};
