// One HTTP/1.1 request over a blocking socket on the calling thread, with
// optional TLS, redirects, chunked or length-delimited bodies, into memory
// or a file.
#pragma once

#include <map>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace NetworkLibrary {

struct HttpRequestOptions {
  int status = 0;                       // out: the last response's status code
  INT64 maxBodySize = 268435456;        // largest body accepted into memory
  int redirectsLeft = 8;                // decremented on each redirect followed
  CStringA method = "GET";
  std::map<CStringA, CStringA> headers;  // sent in the map's order
  INT64 bodyLength = 0;
  const BYTE* body = nullptr;            // sent right after the headers
  CString uploadPath;                    // its first uploadSize bytes follow the body
  INT64 uploadSize = 0;
  CString downloadPath;                  // when set, the body goes to this file
  INT64 bufferSize = 0;
  BYTE* buffer = nullptr;                // caller's body buffer, never grown
};

// The body (the caller's buffer, or a buffer from malloc the caller frees),
// or null: on failure, for a body written to a file, and for responses
// without a body. `length` receives the body bytes delivered. A redirect from
// https to http is refused; a redirect to another host goes without the
// caller's Cookie and Authorization headers.
BYTE* SendHttpRequest(CStringA url, INT64* length, HttpRequestOptions* options);

}  // namespace NetworkLibrary
