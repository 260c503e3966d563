#include "NuExplorer/DriveService/DriveRequest.h"

#include "NuCommon/DriveKind.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/DriveService/RequestBuildingBlocks.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/KelmoDrive/KelmoDriveDataProvider.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/HTTPSession.h"
#include "OrbNetwork/NetworkFlags.h"
#include "Platform/Sync/Wait.h"

namespace {
// How long a request asked to close may take to let its result go.
constexpr DWORD kCloseWaitMs = 30000;
}  // namespace

DriveRequest::~DriveRequest() { Detach(); }

void DriveRequest::Detach() {
  if (!m_pSession) return;
  if (!m_bSent) {
    // Prepared and never sent: the session is still reserved for this
    // request alone and goes back to the pool.
    m_pSession->m_pResult = nullptr;
    m_pSession->m_bReserved = FALSE;
    m_pSession = nullptr;
    return;
  }
  if (m_bStarted && WaitForSingleObject(m_pResult->m_hCompletionEvent, 0) != WAIT_OBJECT_0) {
    m_pSession->RequestClose();
    if (WaitForSingleObject(m_pResult->m_hCompletionEvent, kCloseWaitMs) != WAIT_OBJECT_0) {
      // The engine still writes into the result: it is left to it rather
      // than freed under it.
      OrbLogger(u"Network").Error("Drive request did not close within {} ms", kCloseWaitMs);
      m_pResult.release();
      m_pResult = std::make_unique<OrbNetwork::CHTTPSessionResult>();
      m_pSession = nullptr;
      m_bStarted = false;
      m_bSent = false;
      return;
    }
  }
  // Once sent, the session is left alone: from the completion on, the pool
  // may have handed it to its next caller, who set a result of its own.
  m_bStarted = false;
  m_bSent = false;
  m_pSession = nullptr;
}

bool DriveRequest::Open(const DriveRequestIdentity& identity, CString url, const char* verb, bool withClientMode,
                        bool withCookie) {
  SetServerLastError(0);
  SetServerLastErrorMessage(CString());
  Detach();
  m_pClient = identity.client;
  m_strUrl = withClientMode ? AddClientModeParameter(url, identity.serviceType) : url;
  m_pSession = m_pClient ? m_pClient->CreateSession(m_strUrl) : nullptr;
  if (!m_pSession) {
    SetServerLastError(OrbNetwork::ERROR_NETWORK_NOT_STARTED);
    return false;
  }
  m_pSession->m_pResult = m_pResult.get();
  m_pSession->SetURL(m_strUrl);
  if (withCookie) m_pSession->AddHeaderA("Cookie", CStringA(m_pClient->GetCookie().c_str()));
  m_pSession->AddHeader(u"User-Agent", GetUserAgent());
  m_pSession->AddHeaderA("x-addon-client-key", CStringA(identity.clientKey.c_str()));
  if (verb) {
    if (CStringA(verb) == "DELETE")
      m_pSession->SetDelete();
    else
      m_pSession->m_strMethod = verb;
  }
  return true;
}

void DriveRequest::SetJsonBody(std::string body) {
  if (!m_pSession) return;
  m_strBody = std::move(body);
  m_pSession->AddHeaderA("Content-Type", "application/json;charset=utf-8");
  m_pSession->SetPostBody(m_strBody.data(), static_cast<INT64>(m_strBody.size()));
}

bool DriveRequest::Send(bool networkNotice, const std::source_location& location) {
  if (!m_pSession) return false;
  // The client posts the proxy notice for 0x100000 itself.
  m_bSent = true;
  const DWORD flags = m_pClient->SendRequest(m_pSession);
  m_bStarted = flags == 0;
  if (networkNotice && flags != OrbNetwork::ERROR_NETWORK_PROXY_AUTH_FAIL)
    NuUtility::RequestErrorFlags notice(static_cast<std::int32_t>(flags));
  return KelmoDriveServerManager::CheckNetworkErrorPassed(flags, location);
}
