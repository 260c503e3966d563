// The partial upload session of the consumer storage service: its finish
// reads the service's reply and keeps the new file's key.
#pragma once

#include "NuExplorer/DriveService/UploadSession.h"

class CQuilletServerManager;

class CQuilletUploadSession : public CPartialUploadHttpSession {
 public:
  CQuilletUploadSession(CString clientPath, OrbNetwork::CSessionPool* pool, const CString& url,
                        CQuilletServerManager* manager);
  ~CQuilletUploadSession() override;

  // 0 when the service took the file; else 100000 (no accepted reply),
  // 100003 (not JSON) or the service's code.
  int Finish() override;
  // The upload was started: the manager counts it in flight until the
  // session finishes or goes away.
  void MarkInFlight() { m_bInFlight = true; }

 private:
  void EndInFlight();
  CQuilletServerManager* m_pManager;  // not owned
  bool m_bInFlight = false;
};
