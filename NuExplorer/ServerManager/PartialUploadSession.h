// A partial upload of one file to the server, fed block by block; made by
// CServerManager::CreatePartialUploadSession and owned by its caller.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CPartialUploadSession {
 public:
  CPartialUploadSession() = default;
  explicit CPartialUploadSession(CString clientPath) : clientPath(std::move(clientPath)) {}
  virtual ~CPartialUploadSession() = default;
  CPartialUploadSession(const CPartialUploadSession&) = delete;
  CPartialUploadSession& operator=(const CPartialUploadSession&) = delete;

  // 0, or an error code (64 = the transfer failed).
  virtual int SendData(const BYTE* data, DWORD length) = 0;
  // Abandons the transfer and waits until it let go; 0.
  virtual int Cancel() = 0;
  // 0 when the server accepted the upload, else an error code.
  virtual int Finish() = 0;

 protected:
  CString clientPath;  // the file being uploaded
};
