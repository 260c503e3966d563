/*
 * Lets a pooled session go before freeing the transfer holder, whose embedded result the session
 * may still point to.
 */
#include "NuExplorer/ServerManager/AsyncTransfer.h"

#include "OrbNetwork/Session.h"

void ReleaseAsyncTransfer(SAsyncTransfer* transfer) {
  if (!transfer) return;
  if (OrbNetwork::CSession* session = transfer->session) {
    if (session->m_pResult == &transfer->result) session->m_pResult = nullptr;
    session->m_bHeld = FALSE;
  }
  delete transfer;
}
