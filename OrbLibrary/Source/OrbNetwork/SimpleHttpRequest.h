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
  DWORD connectTimeoutMs = 30000;        // the connection attempt (0: the system's limit)
  DWORD ioTimeoutMs = 60000;             // each send and receive, the TLS handshake's too (0: none)
};

// The body (the caller's buffer, or a buffer from malloc the caller frees),
// or null: on failure, for a body written to a file, and for responses
// without a body (1xx, 204, 304, HEAD, a length of 0). `length` receives the
// body bytes delivered. A connection that ends before a chunked or
// length-delimited body is complete fails the request. Redirects (301, 302,
// 303, 307, 308) follow absolute and relative locations; one from https to
// http is refused; one to another origin (scheme, host and port) goes
// without the caller's Cookie and Authorization headers.
BYTE* SendHttpRequest(CStringA url, INT64* length, HttpRequestOptions* options);

}  // namespace NetworkLibrary
