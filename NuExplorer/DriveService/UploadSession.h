// Partial upload sessions over one held HTTP session of a pool: the request
// went out when the session was made; the body follows through SendData,
// and Finish awaits and judges the reply. The company drive's session also
// records the new file's id.
#pragma once

#include "NuExplorer/ServerManager/PartialUploadSession.h"
#include "OrbNetwork/SessionResult.h"
#include "Platform/MFC/CString.h"

class KelmoDriveServerManager;
namespace OrbNetwork {
class CHTTPSession;
class CSessionPool;
}  // namespace OrbNetwork

class CPartialUploadHttpSession : public CPartialUploadSession {
 public:
  // Takes a session of the pool for the URL's host, marks it held and
  // attaches the result; the creator prepares and starts the request.
  CPartialUploadHttpSession(CString clientPath, OrbNetwork::CSessionPool* pool, const CString& url);
  // Hands the HTTP session back to the pool.
  ~CPartialUploadHttpSession() override;

  // Sends the bytes in order (one chunk each for a chunked body); the
  // send's result.
  int Write(const BYTE* data, int length);
  int SendData(const BYTE* data, DWORD length) override;
  int Cancel() override;
  // 0 for a 2xx reply, else 100000.
  int Finish() override;

  OrbNetwork::CHTTPSession* HttpSession() const { return httpSession; }
  OrbNetwork::CHTTPSessionResult& Result() { return result; }

 protected:
  OrbNetwork::CHTTPSession* httpSession = nullptr;
  OrbNetwork::CHTTPSessionResult result;
};

class KelmoDriveUploadSession : public CPartialUploadHttpSession {
 public:
  KelmoDriveUploadSession(CString clientPath, OrbNetwork::CSessionPool* pool, const CString& url,
                          KelmoDriveServerManager* manager, CString fileId);
  ~KelmoDriveUploadSession() override;

  // 0 when the drive accepted the upload (the id cache then knows the new
  // file), else the reply check's last error.
  int Finish() override;
  void SetFileId(CString id) { fileId = std::move(id); }

 private:
  KelmoDriveServerManager* manager;  // not owned
  CString fileId;
};
