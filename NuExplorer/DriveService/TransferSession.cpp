/*
 * Prepares sessions for transfers, starts them and takes background holders down again. A holder
 * owns the result its session points to, so the session is opened on the holder's own result and
 * the holder must outlive the transfer. An address is checked before a session is requested, so a
 * refused one never reaches the client.
 */
#include "NuExplorer/DriveService/TransferSession.h"

#include <memory>

#include "NuExplorer/ServerManager/AsyncTransfer.h"
#include "NuExplorer/DriveService/DownloadStrategies.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/ServerManager/TransferStateRegistry.h"
#include "NuExplorer/KelmoDrive/KelmoDriveDataProvider.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/HTTPSession.h"
#include "OrbNetwork/NetworkFlags.h"
#include "Platform/Sync/Wait.h"

namespace {
// How long a transfer asked to close may take to let its result go.
constexpr DWORD kCloseWaitMs = 30000;
}  // namespace

bool CheckTransferAddress(const CString& url) {
  if (IsHttpsAddress(url)) return true;
  const int query = url.Find(u'?');
  // The address is cut at its first "?" for the log; without one it is written whole.
  OrbLogger(u"Network").Error("Transfer address refused, not https: {}", query < 0 ? url : url.Left(query));
  return false;
}

OrbNetwork::CHTTPSession* OpenTransferSession(KelmoDriveServerManager& manager, const CString& url,
                                              OrbNetwork::CHTTPSessionResult* result) {
  if (!CheckTransferAddress(url)) return nullptr;
  CKelmoDriveClient* client = manager.GetClient();
  OrbNetwork::CHTTPSession* session = client ? client->CreateSession(url) : nullptr;
  if (!session) return nullptr;
  session->m_pResult = result;
  session->SetURL(url);
  // An https address alone isn't enough for the cookie: the manager decides per address. The
  // client can't be null here, as the session came from it.
  if (manager.MayCarryCookie(url)) session->AddHeaderA("Cookie", CStringA(client->GetCookie().c_str()));
  session->AddHeader(u"User-Agent", GetUserAgent());
  session->AddHeader(u"x-addon-client-key", manager.GetClientKey());
  return session;
}

DWORD StartTransfer(KelmoDriveServerManager& manager, OrbNetwork::CSession* session) {
  CKelmoDriveClient* client = manager.GetClient();
  if (!client || !session) return OrbNetwork::ERROR_NETWORK_NOT_STARTED;
  return client->SendRequest(session);
}

SAsyncTransfer* OpenTransferHolder(KelmoDriveServerManager& manager, const CString& url, const CString& localPath,
                                   INT64 total) {
  // The unique pointer frees the holder if no session comes; release hands it to the caller only
  // when complete.
  auto holder = std::make_unique<SAsyncTransfer>();
  OrbNetwork::CHTTPSession* session = OpenTransferSession(manager, url, &holder->result);
  if (!session) return nullptr;
  holder->session = session;
  // Marks the session as in use, so that it isn't taken for another request while the holder
  // refers to it.
  session->m_bHeld = TRUE;
  if (!manager.m_strTransferKeyPrefix.IsEmpty())
    holder->result.m_pTransferState = AddTransferState(manager.m_strTransferKeyPrefix + u":" + localPath, total);
  return holder.release();
}

void ReleaseTransferHolder(SAsyncTransfer* holder, bool started) {
  if (!holder) return;
  // A wait makes sense only for a started transfer whose session still points to this result. The
  // zero timeout merely polls, so a finished one isn't asked to close.
  if (started && holder->session && holder->session->m_pResult == &holder->result &&
      WaitForSingleObject(holder->result.m_hCompletionEvent, 0) != WAIT_OBJECT_0) {
    holder->session->RequestClose();
    if (WaitForSingleObject(holder->result.m_hCompletionEvent, kCloseWaitMs) != WAIT_OBJECT_0) {
      OrbLogger(u"Network").Error("Background transfer did not close within {} ms", kCloseWaitMs);
      // The holder stays allocated on purpose, as the transfer may still write into its result.
      return;
    }
  }
  ReleaseAsyncTransfer(holder);
}
