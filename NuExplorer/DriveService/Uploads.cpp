// The company drive's uploads: from a local file, from a buffer, partial
// (written while an application writes the file), in the background, and
// the check-upload that comes first.
#include "NuExplorer/DriveService/CheckUploadImpl.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/DriveService/PUTImpl.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbCommon/StringUtil.h"
#include "Platform/Win32/Tick.h"

namespace {
// Searched for in the last error's message to recognise an upload refused for its size.
constexpr char16_t kTooLarge[] = u"File size is too large";
}  // namespace

int KelmoDriveServerManager::PUT(CString path, CString localFile, CPUTParameter* parameter) {
  OrbCommon::CScopeTimer timer(u"PUT", u"KelmoDriveServerManager::PUT");
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"PUT", u"[Call Before] Path: %s, FilePath: %s, Tick: %d", path.GetString(),
                        localFile.GetString(), GetTickCount());
  int result = 0;
  {
    // The inner block ends the request object's life before the closing log line, so its clean-up
    // falls between the two logged ticks.
    KelmoDrivePUTImpl request(this, path, localFile, parameter);
    result = request.PUTImpl();
  }
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"PUT", u"[Call After] Path: %s, Tick: %d", path.GetString(), GetTickCount());
  return result;
}

int KelmoDriveServerManager::PUT(CString path, const char* data, int length, CPUTParameter* parameter) {
  OrbCommon::CScopeTimer timer(u"PUT", u"KelmoDriveServerManager::PUT");
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"PUT", u"[Call Before] Path: %s, Tick: %d", path.GetString(), GetTickCount());
  int result = 0;
  {
    // Same flow as the file overload, but the body comes from the caller's buffer of the given
    // length. PUTImpl's value is returned unchanged.
    KelmoDrivePUTImpl request(this, path, data, length, parameter);
    result = request.PUTImpl();
  }
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"PUT", u"[Call After] Path: %s, Tick: %d", path.GetString(), GetTickCount());
  return result;
}

// Returns the session to write the body through, or null on failure. A refusal for size also
// leaves the server's limit in m_llUploadSizeLimit, where it can be read after the call.
CPartialUploadSession* KelmoDriveServerManager::CreatePartialUploadSession(CString path, INT64 fileSize,
                                                                           std::int32_t* error,
                                                                           CPUTParameter* parameter) {
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"PUT", u"CreatePartialUploadSession Path: %s, Size: %I64d", path.GetString(), fileSize);
  KelmoDrivePUTImpl request(this, path, fileSize, parameter);
  // Must be set before PUTImpl runs, as that call does the work. A nonzero return from it means
  // success.
  request.errorOut = error;
  if (request.PUTImpl()) return request.GetPartialUploadSession();
  CString message = GetServerLastErrorMessage();
  if (message.Find(kTooLarge) >= 0) {
    // The limit is read from the text behind the first ": ". In "File size is too large: 1048576"
    // the separator is at 22, so Mid(24) leaves "1048576" and the limit becomes 1048576.
    const int separator = message.Find(u": ");
    const CString digits = separator < 0 ? CString() : message.Mid(separator + 2);
    m_llUploadSizeLimit = ::StringToInt(digits, 10);
  }
  return nullptr;
}

SAsyncTransfer* KelmoDriveServerManager::AsyncPUT(CString path, CString localFile, CAsyncPUTParameter* parameter) {
  OrbCommon::CScopeTimer timer(u"PUT", u"KelmoDriveServerManager::AsyncPUT");
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"PUT", u"[Call Before] Path: %s, FilePath: %s, Tick: %d", path.GetString(),
                        localFile.GetString(), GetTickCount());
  // Read before the request object may delete an auto-delete parameter.
  auto* kelmo = dynamic_cast<CKelmoDriveAsyncPUTParameter*>(parameter);
  // The cast gives null for a null parameter or one of another type; the id is then not reported,
  // but the upload runs the same way.
  std::u16string* fileIdTarget = kelmo ? kelmo->fileId : nullptr;
  // From this line on the parameter may be gone, so only the pointer saved above is used.
  KelmoDrivePUTImpl request(this, path, localFile, parameter, KelmoDrivePUTImpl::InBackground{});
  if (!request.PUTImpl()) return nullptr;
  // Reached only after a successful PUTImpl. The returned transfer goes on in the background, and
  // the id is written to the target when there is one.
  return request.DetachAsyncResult(fileIdTarget);
}

int KelmoDriveServerManager::CheckUpload(CString parentPath, CString fileName, INT64 fileSize,
                                         CCheckUploadParameter* parameter) {
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"Write", u"KelmoDriveServerManager::CheckUpload");
  KelmoDriveCheckUploadImpl request(this, parentPath, fileName, fileSize);
  // Without a parameter the request keeps its own defaults. The modified time comes from the base
  // type; the reply holder, local path and parent id holder exist only in the drive's derived
  // type.
  if (parameter) {
    request.modifiedTime = parameter->modifiedTime;
    if (auto* kelmo = dynamic_cast<CKelmoDriveCheckUploadParameter*>(parameter)) {
      request.replyHolder = kelmo->replyHolder;
      // Emptied before the check, so that after a failure the caller can't take a reply from an
      // earlier check for this one.
      if (request.replyHolder) request.replyHolder->reset();
      request.localPath = kelmo->localPath;
      request.parentIdHolder = kelmo->parentIdHolder;
    }
  }
  return request.CheckUploadImpl();
}
