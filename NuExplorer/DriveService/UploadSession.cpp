/*
 * Carries an upload whose body arrives piece by piece over one HTTP session taken from a pool. The
 * constructor ties that session to a result stored in the object, the writes push bytes through
 * it, and finishing or cancelling waits on the result's completion event. The derived drive
 * session builds on the same wait, then applies the drive's own reply check and records the new
 * id. The creator must have started the request first, because these waits have no time limit.
 */
#include "NuExplorer/DriveService/UploadSession.h"

#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbNetwork/HTTPSession.h"
#include "OrbNetwork/SessionPool.h"
#include "Platform/Sync/Wait.h"

namespace {
// Six digits long, so it can't be mistaken for an HTTP status.
constexpr int kNoAcceptedReply = 100000;
}  // namespace

CPartialUploadHttpSession::CPartialUploadHttpSession(CString clientPath, OrbNetwork::CSessionPool* pool,
                                                     const CString& url)
    : CPartialUploadSession(std::move(clientPath)) {
  // Without a pool the session stays null, and Write then answers with ERROR_NETWORK_NOT_STARTED.
  httpSession = pool ? static_cast<OrbNetwork::CHTTPSession*>(pool->GetAvailableSession(url)) : nullptr;
  if (!httpSession) return;
  httpSession->m_bHeld = TRUE;
  httpSession->m_pResult = &result;
}

CPartialUploadHttpSession::~CPartialUploadHttpSession() {
  if (!httpSession) return;
  // Detached before the hold is dropped, so a session back in the pool keeps no pointer into this
  // dying object. A result attached by someone else is left alone.
  if (httpSession->m_pResult == &result) httpSession->m_pResult = nullptr;
  httpSession->m_bHeld = FALSE;
}

int CPartialUploadHttpSession::Write(const BYTE* data, int length) {
  if (!httpSession) return static_cast<int>(OrbNetwork::ERROR_NETWORK_NOT_STARTED);
  return static_cast<int>(
      httpSession->Send(reinterpret_cast<const char*>(data), static_cast<INT64>(length), nullptr, TRUE));
}

int CPartialUploadHttpSession::SendData(const BYTE* data, DWORD length) {
  return Write(data, static_cast<int>(length));
}

int CPartialUploadHttpSession::Cancel() {
  if (!httpSession) return 0;
  httpSession->RequestClose();
  // The HTTP session reports into a member of this object, so a caller may delete the object only
  // after this wait.
  if (WaitForSingleObject(result.m_hCompletionEvent, INFINITE) != WAIT_OBJECT_0)
    result.m_dwFlags |= OrbNetwork::ERROR_NETWORK_TIMEOUT;
  return 0;
}

int CPartialUploadHttpSession::Finish() {
  // A chunked body ends with its empty last chunk; without it the server
  // waits for more and no reply comes.
  if (httpSession && httpSession->m_lBodyMode == OrbNetwork::BODY_CHUNKED) httpSession->Send("", 0, nullptr, TRUE);
  const DWORD waited = WaitForSingleObject(result.m_hCompletionEvent, INFINITE);
  if (waited != WAIT_OBJECT_0) result.m_dwFlags |= OrbNetwork::ERROR_NETWORK_TIMEOUT;
  // A failed wait or an incomplete exchange counts as status 0 and so falls outside the accepted
  // range: 204 gives 0, while 302 or no reply gives 100000.
  const DWORD status = waited == WAIT_OBJECT_0 && result.m_bCompleted ? result.m_dwStatus : 0;
  if (status >= 200 && status <= 299) return 0;
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"Error", u"HTTP Response Code: %d, %s in %s %d", static_cast<int>(status),
                        u"CPartialUploadHttpSession::Finish", u"ServerManager", __LINE__);
  return kNoAcceptedReply;
}

KelmoDriveUploadSession::KelmoDriveUploadSession(CString clientPath, OrbNetwork::CSessionPool* pool,
                                                 const CString& url, KelmoDriveServerManager* manager, CString fileId)
    : CPartialUploadHttpSession(std::move(clientPath), pool, url), manager(manager), fileId(std::move(fileId)) {}

KelmoDriveUploadSession::~KelmoDriveUploadSession() = default;

int KelmoDriveUploadSession::Finish() {
  // Called for its last chunk and its wait; the return value is dropped because the drive's check
  // below judges the same result.
  CPartialUploadHttpSession::Finish();
  if (!KelmoDriveServerManager::CheckNewApiResultPassed(result, "KelmoDriveUploadSession::Finish",
                                                        "KelmoDriveUploadSession", __LINE__))
    return static_cast<int>(GetServerLastError());
  // Reached only for an accepted upload. The id must have arrived through SetFileId by now.
  if (manager) manager->SetIDToPath(clientPath, 0, fileId);
  return 0;
}
