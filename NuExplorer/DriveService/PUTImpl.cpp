/*
 * Runs one upload as a fixed sequence and leaves the HTTP part to a strategy object. A
 * KelmoDrivePUTImpl constructor picks the source (file, buffer, background file or partial body),
 * sets dataSize and creates the matching strategy. PUTImpl() then tests the source, has the
 * manager check the upload for the target folder and name, and hands the shared reply to the
 * strategy. The strategy sends the request, judges status and response, and is told the file id at
 * the end. Error details travel through the server last error, which the base constructor clears.
 */
#include "NuExplorer/DriveService/PUTImpl.h"

#include "NuCommon/FileReadable.h"
#include "NuExplorer/DriveService/CheckUploadImpl.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/PathUtil.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"

BasePUTImpl::BasePUTImpl(KelmoDriveServerManager* manager, CString clientPath, CString localPath)
    : manager(manager), clientPath(std::move(clientPath)), localPath(std::move(localPath)) {
  SetServerLastError(0);
  SetServerLastErrorMessage(CString());
  // Works on the member, since the parameter of the same name was moved from. Derived constructors
  // and PUTImpl() therefore see the converted path.
  GetRootFolderKind(this->clientPath);
}

BasePUTImpl::~BasePUTImpl() = default;

void BasePUTImpl::TakeParameter(CPUTParameter* parameter) {
  // Without a parameter modifiedTime stays 0. With one, the time is copied first, because the
  // release may destroy the object.
  if (!parameter) return;
  modifiedTime = parameter->modifiedTime;
  ReleaseAPIParameter(parameter);
}

// The base constructor leaves strategy null and these forwarders do not test it, so a derived
// constructor has to set it before one of them is called.
SAsyncTransfer* BasePUTImpl::DetachAsyncResult(std::u16string* fileId) { return strategy->DetachAsyncResult(fileId); }
CPartialUploadSession* BasePUTImpl::GetPartialUploadSession() { return strategy->GetPartialUploadSession(); }
std::shared_ptr<UploadResponse> BasePUTImpl::GetUploadResponse() { return strategy->GetUploadResponse(); }
DWORD BasePUTImpl::RequestUpload(std::shared_ptr<CheckUploadResponse> reply) {
  return strategy->Request(std::move(reply));
}
bool BasePUTImpl::CheckHTTPStatusCodePassed() { return strategy->CheckHTTPStatusCodePassed(); }
bool BasePUTImpl::HandleUploadResponse() { return strategy->HandleUploadResponse(); }
void BasePUTImpl::OnUploaded(const CString& fileId) { strategy->OnUploaded(clientPath, fileId); }

int BasePUTImpl::PUTImpl() {
  if (!manager) return 0;
  // An empty localPath marks a buffer or partial upload, which has no file to test.
  if (!localPath.IsEmpty() && !NuUtility::IsFileReadable(localPath)) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"Error", u"%s cannot be transferred.", localPath.GetString());
    SetServerLastError(kServerLocalFileUnreadable);
    return 0;
  }
  const CString parentPath = OrbCommon::GetParentPath(clientPath, u"\\");
  // The name is cut after the last separator, whichever slash was used: "\My Drive/docs/a.txt"
  // gives "a.txt". Without a separator the whole text is the name.
  CString slashed = clientPath;
  slashed.Replace(u"/", u"\\");
  const int last = slashed.ReverseFind(u'\\');
  const CString fileName = last < 0 ? slashed : slashed.Mid(last + 1);

  std::shared_ptr<CheckUploadResponse> reply;
  CKelmoDriveCheckUploadParameter check;
  check.autoDelete = 0;
  check.modifiedTime = modifiedTime;
  check.replyHolder = &reply;
  check.localPath = localPath;
  CString parentId;
  check.parentIdHolder = &parentId;
  if (!manager->CheckUpload(parentPath, fileName, dataSize, &check)) {
    OrbLogger(u"Upload").Error("checkupload failed with {}", clientPath);
    if (errorOut) *errorOut = static_cast<std::int32_t>(GetServerLastError());
    return 0;
  }
  // The check found the parent's id already; asked again only when it did not say.
  if (parentId.IsEmpty() && manager->PathToID(parentPath, nullptr, nullptr, 0).IsEmpty()) {
    OrbLogger(u"Upload").Error("ParentID is empty! ClientPath: {}", clientPath);
    SetServerLastError(kServerNotAllowed);
    if (errorOut) *errorOut = static_cast<std::int32_t>(kServerNotAllowed);
    return 0;
  }
  const DWORD flags = RequestUpload(reply);
  if (!KelmoDriveServerManager::CheckNetworkErrorPassed(flags)) {
    if (errorOut) *errorOut = static_cast<std::int32_t>(flags);
    return 0;
  }
  // A failure at this stage returns 0 without writing errorOut.
  if (!CheckHTTPStatusCodePassed() || !HandleUploadResponse()) return 0;
  // The id is taken from the check-upload reply, where it is UTF-8, and not from the upload
  // response.
  OnUploaded(CString(Platform::Utf8ToUtf16(reply->fileId).c_str()));
  return 1;
}

KelmoDrivePUTImpl::KelmoDrivePUTImpl(KelmoDriveServerManager* manager, CString clientPath, CString localPath,
                                     CPUTParameter* parameter)
    : BasePUTImpl(manager, std::move(clientPath), std::move(localPath)) {
  // Plain localPath would name the constructor parameter, which is already moved from, hence
  // this->. The size has to be set before the strategy is built with it.
  dataSize = OrbCommon::GetFileSize(this->localPath);
  strategy = std::make_unique<FromFilePathUploadStrategy>(manager, this->localPath, dataSize);
  TakeParameter(parameter);
}

KelmoDrivePUTImpl::KelmoDrivePUTImpl(KelmoDriveServerManager* manager, CString clientPath, const char* data,
                                     int length, CPUTParameter* parameter)
    : BasePUTImpl(manager, std::move(clientPath), CString()) {
  dataSize = length;
  strategy = std::make_unique<FromDataUploadStrategy>(manager, data, dataSize);
  TakeParameter(parameter);
}

KelmoDrivePUTImpl::KelmoDrivePUTImpl(KelmoDriveServerManager* manager, CString clientPath, CString localPath,
                                     CPUTParameter* parameter, InBackground)
    : BasePUTImpl(manager, std::move(clientPath), std::move(localPath)) {
  dataSize = OrbCommon::GetFileSize(this->localPath);
  strategy = std::make_unique<AsyncUploadStrategy>(manager, this->localPath, dataSize);
  TakeParameter(parameter);
}

KelmoDrivePUTImpl::KelmoDrivePUTImpl(KelmoDriveServerManager* manager, CString clientPath, INT64 declaredSize,
                                     CPUTParameter* parameter)
    : BasePUTImpl(manager, std::move(clientPath), CString()) {
  dataSize = declaredSize;
  // The strategy gets the member path, already converted by the base constructor, because the
  // parameter is moved from.
  strategy = std::make_unique<PartialUploadStrategy>(manager, this->clientPath, dataSize);
  TakeParameter(parameter);
}
