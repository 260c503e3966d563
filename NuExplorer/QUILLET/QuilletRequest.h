// One request of the consumer-storage manager: a pooled session with the
// manager's three standard headers, started and waited for. The result
// lives as long as the request object; the engine's connect and inactivity
// limits end every wait.
#pragma once

#include <memory>

#include "OrbNetwork/SessionResult.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CQuilletClient;
class CQuilletServerManager;
namespace OrbNetwork {
class CHTTPSession;
}

class QuilletRequest {
 public:
  // `standardHeaders` false sends the cookie alone.
  QuilletRequest(CQuilletServerManager& manager, CString url, bool standardHeaders = true);
  // A request of the client without any header yet.
  QuilletRequest(CQuilletClient& client, CString url);
  ~QuilletRequest();
  QuilletRequest(const QuilletRequest&) = delete;
  QuilletRequest& operator=(const QuilletRequest&) = delete;

  // Null when the pool had no session (the last error is then set).
  OrbNetwork::CHTTPSession* Session() const { return m_pSession; }
  OrbNetwork::CHTTPSessionResult& Result() { return *m_pResult; }
  const CString& Url() const { return m_strUrl; }
  // Starts it: 0, or the engine's error flags (after the network notice).
  DWORD Start();
  // False leaves out the main window's network-error notice.
  bool m_bNetworkNotice = true;
  // The status once the reply has ended, else 0.
  int Wait();

 private:
  std::unique_ptr<OrbNetwork::CHTTPSessionResult> m_pResult = std::make_unique<OrbNetwork::CHTTPSessionResult>();
  CQuilletClient& m_client;
  OrbNetwork::CHTTPSession* m_pSession = nullptr;
  CString m_strUrl;
  bool m_bSent = false;
  bool m_bStarted = false;
};
