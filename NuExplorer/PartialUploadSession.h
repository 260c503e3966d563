// A partial upload of one file to the server, fed block by block; made by
// CServerManager::CreatePartialUploadSession and owned by its caller.
#pragma once

#include "Platform/Win32/Types.h"

class CPartialUploadSession {
 public:
  virtual ~CPartialUploadSession() = default;
  // 0, or an error code (64 = the transfer failed).
  virtual int SendData(const BYTE* data, DWORD length) = 0;
  virtual void Cancel() = 0;
  // 0 when the server accepted the upload, else an error code.
  virtual int Finish() = 0;
};
