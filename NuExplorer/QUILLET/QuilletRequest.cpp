#include "NuExplorer/QUILLET/QuilletRequest.h"

#include "NuCommon/DriveKind.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/HTTPSession.h"
#include "OrbNetwork/NetworkFlags.h"
#include "Platform/Sync/Wait.h"

namespace {
// How long a request asked to close may take to let its result go.
constexpr DWORD kCloseWaitMs = 30000;
}  // namespace

QuilletRequest::QuilletRequest(CQuilletClient& client, CString url) : m_client(client), m_strUrl(std::move(url)) {
  m_pSession = client.GetSession(m_strUrl);
  if (!m_pSession) {
    SetServerLastError(OrbNetwork::ERROR_NETWORK_NOT_STARTED);
    return;
  }
  m_pSession->m_pResult = m_pResult.get();
  m_pSession->SetURL(m_strUrl);
}

QuilletRequest::QuilletRequest(CQuilletServerManager& manager, CString url, bool standardHeaders)
    : QuilletRequest(manager.m_client, std::move(url)) {
  if (!m_pSession) return;
  m_pSession->AddHeaderA("Cookie", CStringA(manager.m_client.GetCookie().c_str()));
  if (!standardHeaders) return;
  m_pSession->AddHeader(u"OrbDriveSvcType", manager.GetServiceTypeHeader());
  m_pSession->AddHeader(u"User-Agent", CQuilletServerManager::GetUserAgent());
}

QuilletRequest::~QuilletRequest() {
  if (!m_pSession) return;
  if (!m_bSent) {
    // Never sent: the session is still this request's and goes back.
    m_pSession->m_pResult = nullptr;
    m_pSession->m_bReserved = FALSE;
    return;
  }
  if (m_bStarted && WaitForSingleObject(m_pResult->m_hCompletionEvent, 0) != WAIT_OBJECT_0) {
    m_pSession->RequestClose();
    if (WaitForSingleObject(m_pResult->m_hCompletionEvent, kCloseWaitMs) != WAIT_OBJECT_0) {
      // The engine still writes into the result: it is left to it.
      OrbLogger(u"Network").Error("Storage request did not close within {} ms", kCloseWaitMs);
      m_pResult.release();
    }
  }
}

DWORD QuilletRequest::Start() {
  if (!m_pSession) return OrbNetwork::ERROR_NETWORK_NOT_STARTED;
  m_bSent = true;
  const DWORD flags = m_client.Request(m_pSession);
  m_bStarted = flags == 0;
  // Posts the network-error notice for 0x8 and 0x20 while the network is up.
  if (m_bNetworkNotice) NuUtility::RequestErrorFlags notice(static_cast<std::int32_t>(flags));
  return flags;
}

int QuilletRequest::Wait() {
  if (!m_bStarted) return 0;
  return static_cast<int>(m_pResult->Wait(static_cast<int>(INFINITE)));
}
