// The calling thread's last failure of a server operation: a code (0 none;
// the server's code in the shared vocabulary, 4000 and up; the HTTP layer's
// error flags; or a client-side code below) and the server's description.
#pragma once

#include <cstdint>

#include "Platform/MFC/CString.h"

enum ServerClientError : std::uint32_t {
  kServerReplyNotJson = 100003,
  kServerNoUploadableRoot = 100004,
  kServerLocalFileUnreadable = 100005,
  kServerNotAllowed = 100006,
  kServerNoItem = 100007,
  kServerRangeFailedRecently = 100011,
  kServerShortBody = 100013,
  kServerEmptyReply = 100015,
};

std::uint32_t GetServerLastError();
void SetServerLastError(std::uint32_t code);

const CString& GetServerLastErrorMessage();
void SetServerLastErrorMessage(CString message);
