// One request of the drive service's client: the thread's last error reset,
// the client mode added to the address, a session of the account's client
// with the cookie, user agent and add-on client key, the request started and
// its start judged. The result lives as long as the request object.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>

#include "OrbNetwork/SessionResult.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CKelmoDriveClient;
namespace OrbNetwork {
class CHTTPSession;
}

struct DriveRequestIdentity {
  CKelmoDriveClient* client = nullptr;
  std::int32_t serviceType = 0;
  std::string clientKey;  // "x-addon-client-key"
};

class DriveRequest {
 public:
  DriveRequest() = default;
  ~DriveRequest();
  DriveRequest(const DriveRequest&) = delete;
  DriveRequest& operator=(const DriveRequest&) = delete;

  // Prepares the request; the caller may add a body or headers to Session()
  // before Send. False (and the last error set) when no session was had.
  // `withCookie` false sends no session cookie (an address off the
  // deployment's hosts).
  bool Open(const DriveRequestIdentity& identity, CString url, const char* verb = nullptr, bool withClientMode = true,
            bool withCookie = true);
  // Starts it. False when it could not start; the flags are then the last
  // error. `networkNotice` false leaves out the network-error notice.
  bool Send(bool networkNotice = true, const std::source_location& location = std::source_location::current());
  // Makes it a POST of the JSON text, kept by the request, with the
  // "Content-Type" "application/json;charset=utf-8". Call after Open.
  void SetJsonBody(std::string body);

  OrbNetwork::CHTTPSession* Session() const { return m_pSession; }
  const CString& Url() const { return m_strUrl; }
  OrbNetwork::CHTTPSessionResult& Result() { return *m_pResult; }

 private:
  void Detach();

  std::unique_ptr<OrbNetwork::CHTTPSessionResult> m_pResult = std::make_unique<OrbNetwork::CHTTPSessionResult>();
  CKelmoDriveClient* m_pClient = nullptr;
  OrbNetwork::CHTTPSession* m_pSession = nullptr;
  CString m_strUrl;
  std::string m_strBody;
  bool m_bSent = false;
  bool m_bStarted = false;
};
