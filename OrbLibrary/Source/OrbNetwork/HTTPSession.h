// The HTTP/1.1 session: request building (method, header map, bodies in
// memory, from a file or streamed in chunks) and the incremental response
// parser that fills the caller's result.
#pragma once

#include <map>

#include "OrbNetwork/Session.h"

namespace OrbNetwork {

enum PARSING_STATE : LONG {
  HeaderParsing = 0,
  BodyParsing_Chunked1 = 1,  // waiting for a whole chunk-size line
  BodyParsing_Chunked2 = 2,  // inside chunk data
  BodyParsing_ContentLength = 3,
  BodyParsing_Stream = 4,  // the body runs until the connection closes
  BodyParsing_Complete = 5,
};

enum BODY_MODE : LONG { BODY_NONE_OR_MEMORY = 0, BODY_STREAMED = 1, BODY_CHUNKED = 2 };

constexpr DWORD kMaxHeaderBlock = 8192;

// Header names in byte order, case-sensitive.
struct HeaderNameLess {
  bool operator()(const CStringA& a, const CStringA& b) const;
};

class CHTTPSession : public CSession {
 public:
  explicit CHTTPSession(DWORD sessionId);
  ~CHTTPSession() override;

  DWORD Send(const char* data, INT64 length, RELEASE_FUNCTION release, BOOL wait) override;
  char* BuildRequest(DWORD* length) override;
  void ResetRequest() override;
  DWORD OnRecv() override;
  DWORD OnClose() override;

  void AddHeaderA(CStringA name, CStringA value);
  void AddHeader(CString name, CString value);
  void AddHeaderInt64(CStringA name, INT64 value);
  void SetRange(INT64 first, INT64 last);
  void SetPostBody(const char* data, INT64 length);
  void SetPutBuffer(const char* data, INT64 length);
  void SetPutBody(INT64 length);
  void SetPutFile(CString path);
  void SetDelete();
  // The request line's method ("MKCOL", …); a reset session has "GET".
  void SetMethod(CStringA method);
  // "Authorization: Basic " + Base64 of "user:password" (RFC 7617); the
  // wide form takes both in the thread's code page.
  void SetBasicAuthorizationA(CStringA user, CStringA password);
  void SetBasicAuthorization(CString user, CString password);

  // One attempt to parse the header block: 0, ERROR_NETWORK_HEADER_NO_HTTP
  // or ERROR_NETWORK_HEADER_SIZE_OVER.
  DWORD ParseHeader();

  // Where the next bytes of a Content-Length body may be written straight
  // into the memory body (decrypted TLS data saves its copy so), with
  // *room the most that fits; null when they go through the receive
  // buffer.
  char* DirectBodyRoom(DWORD* room);
  // Takes `length` bytes written at DirectBodyRoom as if received; the
  // answer is OnRecv's.
  DWORD OnDirectBody(DWORD length);

  BOOL m_bChunked = FALSE;
  INT64 m_llChunkLeft = 0;
  DWORD m_dwKeepAliveTimeout = 0;
  DWORD m_dwKeepAliveMax = 0;
  // The two above as the pool's choice reads them without the lock:
  // timeout << 32 | maximum, stored whenever they change.
  std::atomic<UINT64> m_keepAliveTerms{0};
  INT64 m_llContentLeft = 0;
  LONG m_lParsingState = HeaderParsing;
  CStringA m_strMethod;
  CStringA m_strRequestLine;
  std::map<CStringA, CStringA, HeaderNameLess> m_headers;
  const char* m_pBody = nullptr;
  INT64 m_llBodyLength = 0;
  LONG m_lBodyMode = BODY_NONE_OR_MEMORY;
  // The last chunk has been read; the trailer section is being skipped.
  BOOL m_bTrailers = FALSE;

 private:
  void SetBody(const char* method, const char* data, INT64 length);
  void DefaultContentType();
  // Sizes a memory body for a declared Content-Length.
  void ReserveBody(INT64 declared);
  void Consume(DWORD count);
  void NoteKeepAliveTerms();
  DWORD Finish();

  // What BuildRequest worked out of m_strURL last (the encoded path and the
  // Host value), and the URL and thread code page it was for.
  CStringA m_strTargetUrl;
  UINT m_targetCodePage = 0;
  CStringA m_strTargetPath;
  CStringA m_strTargetHost;
};

}  // namespace OrbNetwork
