/*
 * Builds an HTTP/1.1 request from a method, a header map and a body, and parses the response piece
 * by piece as bytes arrive. The setters fill the request fields, BuildRequest turns them into one
 * buffer, and Send frames the pieces of a chunked body. OnRecv runs a state machine over
 * m_receiveBuffer: ParseHeader picks the body state, the body states hand data to CompletePart,
 * and Finish marks the result complete. A memory body of declared length can skip that buffer
 * through DirectBodyRoom and OnDirectBody. A kept session needs ResetRequest before its next
 * request, since parser state and headers stay in the members.
 */
#include "OrbNetwork/HTTPSession.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/StringUtil.h"
#include "OrbNetwork/NetLog.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "OrbNetwork/Url.h"
#include "Platform/Text/CodePage.h"
#include "security/Base64.h"

namespace OrbNetwork {

using Detail::Log;

namespace {

// Static storage, so Send can queue it with no release function.
constexpr char kTrailingCrlf[] = "\r\n";

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Valid just for characters IsHex accepts, because the last line takes whatever is left as upper
// case: 'B' gives 66 - 65 + 10 = 11.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The length is passed because the first text may be a view into the receive buffer, without a
// terminating zero. Letters are folded as ASCII by hand, so the locale has no say.
bool EqualsNoCase(const char* a, size_t length, const char* b) {
  if (std::strlen(b) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Index of the first CRLF at or after `from` within `length` bytes, or -1.
long FindCrlf(const char* data, DWORD length, DWORD from) {
  // Written as i + 1 < length because length - 1 would wrap for an empty buffer. A lone '\r' at
  // the end is not matched until its '\n' has arrived.
  for (DWORD i = from; i + 1 < length; ++i) {
    if (data[i] == '\r' && data[i + 1] == '\n') return static_cast<long>(i);
  }
  return -1;
}

std::string_view TrimView(std::string_view text) {
  while (!text.empty() && Platform::Detail::IsTrimSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && Platform::Detail::IsTrimSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The header lines after the status line, as name and value (views into
// the block, which outlives them).
class HeaderLines {
 public:
  explicit HeaderLines(std::string_view block) : m_block(block) {
    // Skips the status line; a block without CRLF leaves nothing to read.
    const size_t firstEnd = m_block.find("\r\n");
    m_pos = firstEnd == std::string_view::npos ? m_block.size() : firstEnd + 2;
  }
  bool Next(std::string_view& name, std::string_view& value) {
    while (m_pos < m_block.size()) {
      size_t end = m_block.find("\r\n", m_pos);
      if (end == std::string_view::npos) end = m_block.size();
      const std::string_view line = m_block.substr(m_pos, end - m_pos);
      // For a last line without CRLF this lands past the end of the block, which makes the next
      // call return false.
      m_pos = end + 2;
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) continue;
      name = TrimView(line.substr(0, colon));
      value = TrimView(line.substr(colon + 1));
      return true;
    }
    return false;
  }

 private:
  std::string_view m_block;
  size_t m_pos;
};

bool EqualsNoCase(std::string_view a, const char* b) { return EqualsNoCase(a.data(), a.size(), b); }

// Whether a header value lists the token (comma-separated, any case, a
// parameter after ";" left aside).
bool ListsToken(std::string_view value, const char* token) {
  for (size_t start = 0; start <= value.size();) {
    const size_t comma = value.find(',', start);
    const size_t end = comma == std::string_view::npos ? value.size() : comma;
    std::string_view item = value.substr(start, end - start);
    item = TrimView(item.substr(0, item.find(';')));
    if (EqualsNoCase(item, token)) return true;
    // After the last item this is size + 1, which ends the loop. "gzip, chunked;x=1" is compared
    // as "gzip" and then as "chunked".
    start = end + 1;
  }
  return false;
}

// A decimal number at the start of the text (after spaces and tabs, with an
// optional sign); false when there is none or it overflows.
bool ParseDecimal(std::string_view text, INT64& out) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (negative || text[i] == '+')) ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  INT64 value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Tested before the multiplication: a value up to this bound can take another digit, even a 9,
    // without overflowing. A few numbers just below INT64_MAX are refused as well.
    if (value > (INT64_MAX - 9) / 10) return false;
    value = value * 10 + (text[i] - '0');
  }
  // Text after the digits is ignored, so "200 OK" gives 200. A failed parse leaves `out`
  // untouched.
  out = negative ? -value : value;
  return true;
}

// "timeout=" and "max=" of a Keep-Alive value.
void ParseKeepAlive(std::string_view value, DWORD& timeout, DWORD& maximum) {
  for (size_t start = 0; start <= value.size();) {
    const size_t comma = value.find(',', start);
    const size_t end = comma == std::string_view::npos ? value.size() : comma;
    const std::string_view item = value.substr(start, end - start);
    start = end + 1;
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    const std::string_view key = TrimViewA(item.substr(0, eq));
    INT64 number;
    // An unreadable or negative number leaves the caller's value standing, so ParseHeader's
    // defaults survive a malformed entry.
    if (!ParseDecimal(item.substr(eq + 1), number) || number < 0) continue;
    // Without the clip the cast would wrap: 4294967296 would become 0, which Finish takes as a
    // connection not to be kept.
    DWORD clipped = number > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<DWORD>(number);
    if (EqualsNoCase(key, "timeout")) timeout = clipped;
    if (EqualsNoCase(key, "max")) maximum = clipped;
  }
}

// What the response's handling needs of its header lines, read in one pass.
struct ResponseHeaders {
  bool connectionClose = false;  // a Connection header lists "close"
  bool chunked = false;          // a Transfer-Encoding header lists "chunked"
  // The first header of each name (any case); null data when absent.
  std::string_view keepAlive, location, contentLength;
  bool hasKeepAlive = false, hasLocation = false, hasContentLength = false;

  explicit ResponseHeaders(std::string_view block) {
    HeaderLines lines(block);
    std::string_view name, value;
    while (lines.Next(name, value)) {
      if (EqualsNoCase(name, "Connection")) {
        // Combined over repeated headers, so a later Connection line without "close" does not undo
        // an earlier one.
        connectionClose = connectionClose || ListsToken(value, "close");
      } else if (EqualsNoCase(name, "Transfer-Encoding")) {
        chunked = chunked || ListsToken(value, "chunked");
      } else if (EqualsNoCase(name, "Content-Length")) {
        Note(value, contentLength, hasContentLength);
      } else if (EqualsNoCase(name, "Keep-Alive")) {
        Note(value, keepAlive, hasKeepAlive);
      } else if (EqualsNoCase(name, "Location")) {
        Note(value, location, hasLocation);
      }
    }
  }

 private:
  // Presence has its own flag because a header with an empty value still counts as the first one.
  static void Note(std::string_view value, std::string_view& first, bool& has) {
    if (has) return;
    first = value;
    has = true;
  }
};

CStringA Decimal(INT64 value) { return CStringA(IntToString(value, 0, 10)); }

// An interim response, followed by the final one on the same connection.
bool IsInterimStatus(INT64 status) { return status >= 100 && status < 200 && status != 101; }

// 308 keeps the method and body as 307 does.
bool IsRedirectStatus(INT64 status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

bool HeaderNameLess::operator()(const CStringA& a, const CStringA& b) const {
  // Compares the common length first, then puts the shorter name ahead: "Accept" comes before
  // "Accept-Encoding". The map needs such a strict order, and it is also the order in which
  // BuildRequest writes the headers.
  int n = std::min(a.GetLength(), b.GetLength());
  int c = std::memcmp(a.GetString(), b.GetString(), static_cast<size_t>(n));
  if (c != 0) return c < 0;
  return a.GetLength() < b.GetLength();
}

CHTTPSession::CHTTPSession(DWORD sessionId) : CSession(sessionId), m_strMethod("GET") {}

CHTTPSession::~CHTTPSession() { m_headers.clear(); }

void CHTTPSession::NoteKeepAliveTerms() {
  // One 64-bit store, so a reader without the lock never pairs the timeout of one response with
  // the maximum of another.
  m_keepAliveTerms = static_cast<UINT64>(m_dwKeepAliveTimeout) << 32 | m_dwKeepAliveMax;
}

// Returns the session to a plain GET with the parser waiting for a header block. The keep-alive
// terms stay zero until ParseHeader has read the next response. The cached target of BuildRequest
// is left alone on purpose: it depends on the URL and code page, which BuildRequest compares
// itself.
void CHTTPSession::ResetRequest() {
  CSession::ResetRequest();
  m_strMethod = "GET";
  m_strRequestLine.Empty();
  m_pBody = nullptr;
  m_llBodyLength = 0;
  m_lBodyMode = BODY_NONE_OR_MEMORY;
  m_headers.clear();
  m_bChunked = FALSE;
  m_llChunkLeft = 0;
  m_dwKeepAliveTimeout = 0;
  m_dwKeepAliveMax = 0;
  NoteKeepAliveTerms();
  m_llContentLeft = 0;
  m_lParsingState = HeaderParsing;
  m_bTrailers = FALSE;
}

// ---- request building ---------------------------------------------------------

void CHTTPSession::AddHeaderA(CStringA name, CStringA value) { m_headers[name] = value; }

void CHTTPSession::AddHeader(CString name, CString value) { AddHeaderA(CStringA(name), CStringA(value)); }

void CHTTPSession::AddHeaderInt64(CStringA name, INT64 value) { AddHeaderA(name, Decimal(value)); }

// Both ends are inclusive: (0, 499) asks for 500 bytes as "bytes=0-499". A last of INT64_MAX means
// up to the end, so (500, INT64_MAX) gives "bytes=500-" and (0, INT64_MAX) needs no header. A
// negative start, or an end before the start, sets the method and adds no range.
void CHTTPSession::SetRange(INT64 first, INT64 last) {
  m_strMethod = "GET";
  if (first < 0 || last < first) return;
  CStringA range;
  if (last == INT64_MAX) {
    if (first == 0) return;
    range.Format("bytes=%I64d-", first);
  } else {
    range.Format("bytes=%I64d-%I64d", first, last);
  }
  AddHeaderA("Range", range);
}

void CHTTPSession::DefaultContentType() {
  // The map is case-sensitive, so a caller's own type is kept only if it was added under this
  // exact spelling. An empty value counts as missing.
  auto it = m_headers.find("Content-Type");
  if (it == m_headers.end() || it->second.IsEmpty()) AddHeaderA("Content-Type", "application/octet-stream");
}

void CHTTPSession::SetBody(const char* method, const char* data, INT64 length) {
  m_strMethod = method;
  // Keeps the pointer, not a copy: the data must stay alive until BuildRequest has copied it.
  m_pBody = data;
  m_llBodyLength = length;
  DefaultContentType();
  AddHeaderInt64("Content-Length", length);
}

void CHTTPSession::SetPostBody(const char* data, INT64 length) { SetBody("POST", data, length); }

void CHTTPSession::SetPutBuffer(const char* data, INT64 length) { SetBody("PUT", data, length); }

void CHTTPSession::SetPutBody(INT64 length) {
  m_strMethod = "PUT";
  DefaultContentType();
  // A negative length means the size is not known in advance, so Send has to frame each piece as a
  // chunk. With a known length the pieces pass through CSession::Send unframed and have to add up
  // to the Content-Length declared here.
  if (length < 0) {
    m_lBodyMode = BODY_CHUNKED;
    AddHeaderA("Transfer-Encoding", "chunked");
  } else {
    m_lBodyMode = BODY_STREAMED;
    AddHeaderInt64("Content-Length", length);
  }
}

void CHTTPSession::SetPutFile(CString path) {
  m_strMethod = "PUT";
  m_strUploadPath = path;
  // The size read here is the one declared to the server, so the file must not change its length
  // before it has been sent.
  m_llUploadSize = OrbCommon::GetFileSize(path);
  m_llUploadPosition = 0;
  AddHeaderA("Content-Type", "application/octet-stream");
  AddHeaderInt64("Content-Length", m_llUploadSize);
}

void CHTTPSession::SetDelete() { m_strMethod = "DELETE"; }

void CHTTPSession::SetMethod(CStringA method) { m_strMethod = method; }

void CHTTPSession::SetBasicAuthorizationA(CStringA user, CStringA password) {
  CStringA pair = user;
  pair += ":";
  pair += password;
  AddHeaderA("Authorization", "Basic " + OrbCommon::Base64Encode(pair.GetString(), pair.GetLength()));
}

void CHTTPSession::SetBasicAuthorization(CString user, CString password) {
  SetBasicAuthorizationA(OrbCommon::WideToAnsi(user), OrbCommon::WideToAnsi(password));
}

// Returns the head, followed by a memory body if there is one, in a single block from ::operator
// new that the session does not keep, so the caller has to release it. Streamed, chunked and file
// bodies are not part of it; for those the block holds the head alone.
char* CHTTPSession::BuildRequest(DWORD* length) {
  // A kept connection mostly asks for the same URL again: its target and
  // Host value are worked out anew only when the URL, or the thread's code
  // page that the path is read in, changed.
  const UINT codePage = Platform::GetThreadAnsiCodePage();
  // An empty cached URL counts as not worked out yet, so the first call fills the cache even when
  // m_strURL is empty too.
  if (m_strTargetUrl != m_strURL || m_targetCodePage != codePage || m_strTargetUrl.IsEmpty()) {
    URL_PARTS url = ParseUrl(m_strURL);
    m_strTargetPath = CStringA(NetworkLibrary::EncodeUrlPath(CString(url.path)));
    m_strTargetHost = HostHeaderValue(url);
    m_strTargetUrl = m_strURL;
    m_targetCodePage = codePage;
  }
  m_strRequestLine = m_strMethod;
  m_strRequestLine += " /";
  m_strRequestLine += m_strTargetPath;
  m_strRequestLine += " HTTP/1.1";
  auto agent = m_headers.find("User-Agent");
  // The defaults go into m_headers itself and therefore stay there until ResetRequest. To replace
  // one, a caller must set a non-empty value under the same spelling.
  if (agent == m_headers.end() || agent->second.IsEmpty()) AddHeaderA("User-Agent", "NetworkManager");
  auto connection = m_headers.find("Connection");
  if (connection == m_headers.end() || connection->second.IsEmpty()) AddHeaderA("Connection", "Keep-Alive");
  // Appended in place: no string per piece.
  CStringA head;
  head.Preallocate(512);
  head += m_strRequestLine;
  head += "\r\nHost: ";
  head += m_strTargetHost;
  head += "\r\n";
  for (const auto& [name, value] : m_headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  // The empty line that ends the header block.
  head += "\r\n";
  size_t headLength = static_cast<size_t>(head.GetLength());
  size_t bodyLength = m_pBody && m_llBodyLength > 0 ? static_cast<size_t>(m_llBodyLength) : 0;
  char* buffer = static_cast<char*>(::operator new(headLength + bodyLength));
  std::memcpy(buffer, head.GetString(), headLength);
  if (bodyLength) std::memcpy(buffer + headLength, m_pBody, bodyLength);
  *length = static_cast<DWORD>(headLength + bodyLength);
  return buffer;
}

DWORD CHTTPSession::Send(const char* data, INT64 length, RELEASE_FUNCTION release, BOOL wait) {
  // Bodies that are not chunked need no framing and go straight to the base class. A chunk is
  // queued as three sources in order: the size line, the caller's data and a closing CRLF. 16
  // bytes go out as "10\r\n", the data and "\r\n".
  if (m_lBodyMode != BODY_CHUNKED) return CSession::Send(data, length, release, wait);
  // The request head has to precede the first chunk, so nothing is queued until this answers 0.
  if (DWORD r = WaitForHead()) return r;
  CStringA size(IntToString(length, 0, 16));
  // The size line takes bare hex digits, so a "0x" prefix from the formatter is cut.
  if (size.Left(2) == "0x") size = size.Mid(2);
  size += "\r\n";
  char* line = static_cast<char*>(::operator new(static_cast<size_t>(size.GetLength())));
  std::memcpy(line, size.GetString(), static_cast<size_t>(size.GetLength()));
  // The stop flag is read again before each source, since sending can be stopped between the
  // steps. Until AddSource has accepted the size line it belongs to this function, hence the
  // delete on both early exits.
  if (m_sendInfo.m_bStopped) {
    ::operator delete(line);
    return ERROR_NETWORK_SEND_STOP;
  }
  if (DWORD r = m_sendInfo.AddSource(line, size.GetLength(), ReleaseWithDelete, SOURCE_BODY)) {
    ::operator delete(line);
    return r;
  }
  if (m_sendInfo.m_bStopped) return ERROR_NETWORK_SEND_STOP;
  if (DWORD r = m_sendInfo.AddSource(data, length, release, SOURCE_BODY)) return r;
  if (m_sendInfo.m_bStopped) return ERROR_NETWORK_SEND_STOP;
  if (DWORD r = m_sendInfo.AddSource(kTrailingCrlf, 2, nullptr, SOURCE_BODY)) return r;
  if (wait) WaitForSendCompletion(INFINITE);
  return m_sendInfo.m_bStopped ? ERROR_NETWORK_SEND_STOP : 0;
}

// ---- response parser ------------------------------------------------------------

void CHTTPSession::Consume(DWORD count) {
  // Covers a count beyond what is held too, where the subtraction below would wrap.
  if (count >= m_dwReceived) {
    m_dwReceived = 0;
    return;
  }
  // The remainder moves to the front, so pointers and views into the buffer are stale after a
  // call.
  std::memmove(m_receiveBuffer, m_receiveBuffer + count, m_dwReceived - count);
  m_dwReceived -= count;
}

DWORD CHTTPSession::Finish() {
  StopSending();
  m_lRequestState = REQUEST_COMPLETE;
  if (m_pResult) m_pResult->m_bCompleted = TRUE;
  // Either term at zero means the connection must not serve another request. ParseHeader zeroes
  // both for "Connection: close" and for status 101.
  if (m_dwKeepAliveMax == 0 || m_dwKeepAliveTimeout == 0) RequestClose();
  return 0;
}

void CHTTPSession::ReserveBody(INT64 declared) {
  // A memory body of declared length grows once, with room for the
  // terminating zero, instead of doubling through every piece.
  CHTTPSessionResult* r = m_pResult;
  // There is nothing to grow when the body goes to a callback or a file, sits in the caller's own
  // buffer, or has already been taken. A length above the maximum is not reserved, so a header
  // alone cannot force a larger allocation. A capacity above the declared length already has room
  // for the zero.
  if (!r || r->m_pfnProgress || r->m_hFile != INVALID_HANDLE_VALUE || r->m_bCallerBuffer || r->m_bBufferTaken ||
      !r->m_pBody || declared <= 0 || declared > r->m_llMaxBodySize || declared < r->m_llCapacity) {
    return;
  }
  const INT64 capacity = declared + 1;
  // A failed realloc leaves the old block valid and in place, and the body then goes on being
  // stored in the usual way.
  if (char* grown = static_cast<char*>(std::realloc(r->m_pBody, static_cast<size_t>(capacity)))) {
    r->m_pBody = grown;
    r->m_llCapacity = capacity;
  }
}

char* CHTTPSession::DirectBodyRoom(DWORD* room) {
  *room = 0;
  CHTTPSessionResult* r = m_pResult;
  // The receive buffer must be empty: bytes still held there come earlier in the body, and writing
  // past them would break the order.
  if (m_lParsingState != BodyParsing_ContentLength || m_dwReceived != 0 || m_llContentLeft <= 0 || !r ||
      r->m_pfnProgress || r->m_hFile != INVALID_HANDLE_VALUE || r->m_bBufferTaken || !r->m_pBody) {
    return nullptr;
  }
  // Within what CompletePart would store without growing the buffer; the
  // rest goes the usual way, which grows it or fails.
  const INT64 limit = std::min(r->m_llCapacity, r->m_llMaxBodySize);
  // With a capacity of 1000, a maximum of 5000, 900 bytes stored and 300 still to come, this gives
  // min(300, 1000 - 900) = 100.
  const INT64 fits = std::min(m_llContentLeft, limit - r->m_llBodyLength);
  if (fits <= 0) return nullptr;
  *room = static_cast<DWORD>(std::min<INT64>(fits, 0x7fffffff));
  return r->m_pBody + r->m_llBodyLength;
}

DWORD CHTTPSession::OnDirectBody(DWORD length) {
  Log(Detail::kTagNetwork, u"%s - SessionID: %d, ParsingState: %d", u"OrbNetwork::CHTTPSession::OnRecv",
      m_dwSessionID, m_lParsingState);
  // The bytes are already in place, so just the counters move. The result is not tested for null
  // here: call this after DirectBodyRoom has returned a pointer, with at most *room bytes.
  m_pResult->m_llBodyLength += length;
  m_llContentLeft -= length;
  if (m_llContentLeft > 0) return 0;
  m_llContentLeft = 0;
  m_lParsingState = BodyParsing_Complete;
  CompletePart(nullptr, 0, TRUE);
  return Finish();
}

DWORD CHTTPSession::ParseHeader() {
  // Interim responses (1xx other than 101) come before the final one and
  // are skipped whole. The block is read where it was received.
  long terminator;
  INT64 status;
  std::string_view block;
  for (;;) {
    const char* held = m_receiveBuffer;
    terminator = -1;
    // The search starts from the front on each attempt, so a terminator split over two receives is
    // still found.
    for (DWORD i = 0; i + 3 < m_dwReceived; ++i) {
      if (held[i] == '\r' && held[i + 1] == '\n' && held[i + 2] == '\r' && held[i + 3] == '\n') {
        terminator = static_cast<long>(i);
        break;
      }
    }
    // Answering 0 with the state still HeaderParsing tells OnRecv to wait for more bytes, up to
    // the limit.
    if (terminator < 0) return m_dwReceived >= kMaxHeaderBlock ? ERROR_NETWORK_HEADER_SIZE_OVER : 0;
    // Keeps the CRLF of the last header line and leaves out the empty line. The view points into
    // m_receiveBuffer and is good until the next Consume.
    block = std::string_view(held, static_cast<size_t>(terminator + 2));

    // The status comes from the status line alone: "HTTP/x.y NNN reason".
    if (block.substr(0, 5) != "HTTP/") return ERROR_NETWORK_HEADER_NO_HTTP;
    const size_t space = block.find(' ');
    const size_t lineEnd = block.find("\r\n");
    status = 0;
    // In "HTTP/1.1 200 OK" the space is at index 8 and the number after it is 200. A space beyond
    // the line end belongs to a header line, so the status line then has no code.
    if (space == std::string_view::npos || space > lineEnd || !ParseDecimal(block.substr(space + 1), status) ||
        status < 0 || status > 999) {
      return ERROR_NETWORK_HEADER_NO_HTTP;
    }
    if (!IsInterimStatus(status)) break;
    Consume(static_cast<DWORD>(terminator + 4));
  }
  const ResponseHeaders headers(block);

  CHTTPSessionResult* result = m_pResult;
  // Keeps an error page out of the caller's file and callback. Redirects fall under this too, as
  // 3xx lies outside 200 to 299.
  if (result && (status < 200 || status > 299) && result->m_bErrorBodyToMemory) {
    if (!result->m_strFilePath.IsEmpty()) OrbCommon::RemoveFile(result->m_strFilePath);
    // A waiting caller reads it without the session's lock.
    std::atomic_ref<PROGRESS_CALLBACK>(result->m_pfnProgress).store(nullptr, std::memory_order_relaxed);
    result->m_strFilePath.Empty();
    result->ResetResult();
  }
  if (result) {
    result->m_dwStatus = static_cast<DWORD>(status);
    // Into the room the result kept from its last response.
    const int length = static_cast<int>(block.size());
    std::memcpy(result->m_strHeaders.GetBufferSetLength(length), block.data(), block.size());
  }

  if (headers.connectionClose) {
    m_dwKeepAliveTimeout = 0;
    m_dwKeepAliveMax = 0;
  } else {
    // HTTP/1.1 connections persist unless told otherwise, so terms are assumed when the server
    // names none. A Keep-Alive header replaces just the values it carries, and it is not looked at
    // when "close" was listed.
    m_dwKeepAliveTimeout = 60;
    m_dwKeepAliveMax = 0x7FFFFFFF;
    if (headers.hasKeepAlive) ParseKeepAlive(headers.keepAlive, m_dwKeepAliveTimeout, m_dwKeepAliveMax);
  }
  NoteKeepAliveTerms();

  if (result && IsRedirectStatus(status) && headers.hasLocation) result->m_strLocation = CStringA(headers.location);

  // 1xx, 204 and 304 responses and any response to HEAD end with their
  // header block, whatever their headers say (RFC 9112, 6.3).
  if (status < 200 || status == 204 || status == 304 || m_strMethod == "HEAD") {
    if (status == 101) {
      // The server switched protocols, which no request of ours asks for.
      m_dwKeepAliveTimeout = 0;
      m_dwKeepAliveMax = 0;
      NoteKeepAliveTerms();
    }
    m_dwReceived = 0;
    m_lParsingState = BodyParsing_Complete;
    CompletePart(nullptr, 0, TRUE);
    return 0;
  }

  DWORD bodyStart;
  INT64 declared = 0;
  // Chunked framing is tested first, so a Content-Length sent along with it is ignored.
  if (headers.chunked) {
    m_bChunked = TRUE;
    bodyStart = static_cast<DWORD>(terminator + 2);  // the first size line starts with CRLF
  } else if (headers.hasContentLength) {
    // An unreadable or negative length leaves m_llContentLeft below zero, which selects
    // BodyParsing_Stream further down: the body is then read until the connection closes.
    if (!ParseDecimal(headers.contentLength, declared)) declared = -1;
    m_llContentLeft = declared;
    // No body bytes will come to trigger another receive, so OnRecv goes straight on into its
    // Content-Length branch with zero left and completes there.
    if (declared == 0) {
      m_dwReceived = 0;
      m_lParsingState = BodyParsing_ContentLength;
      return 0;
    }
    ReserveBody(declared);
    bodyStart = static_cast<DWORD>(terminator + 4);
  } else if (IsRedirectStatus(status)) {
    m_dwReceived = 0;
    m_lParsingState = BodyParsing_Complete;
    CompletePart(nullptr, 0, TRUE);
    return 0;
  } else {
    m_llContentLeft = 0;
    bodyStart = static_cast<DWORD>(terminator + 4);
  }

  // From here on `block` and the views in `headers` are stale; what the result needs of them was
  // copied above.
  Consume(bodyStart);
  if (m_bChunked) {
    m_lParsingState = BodyParsing_Chunked1;
  } else {
    m_lParsingState = m_llContentLeft > 0 ? BodyParsing_ContentLength : BodyParsing_Stream;
  }
  return 0;
}

// Answers 0 both when more bytes are wanted and when the response is finished; other values are
// errors. One receive can hold the header block and body data, so a call runs on from the header
// into the body states. Bytes that arrive after completion are an error.
DWORD CHTTPSession::OnRecv() {
  Log(Detail::kTagNetwork, u"%s - SessionID: %d, ParsingState: %d", u"OrbNetwork::CHTTPSession::OnRecv",
      m_dwSessionID, m_lParsingState);
  if (m_lParsingState == BodyParsing_Complete) return ERROR_NETWORK_RESPONSE_COMPLETED;
  if (m_lParsingState == HeaderParsing) {
    DWORD r = ParseHeader();
    if (r) {
      Log(Detail::kTagError, u"HeaderParsing Error: 0x%X - SessionID: %d, %s in %s %d", r, m_dwSessionID,
          NET_LOG_WHERE("OrbNetwork::CHTTPSession::OnRecv"));
      return r;
    }
    if (m_lParsingState == HeaderParsing) return 0;
  }

  // One receive may hold several chunks and one chunk may span several receives, so the two states
  // alternate until the buffer runs short or the last chunk is through.
  while (m_lParsingState == BodyParsing_Chunked1 || m_lParsingState == BodyParsing_Chunked2) {
    DWORD failure = 0;
    if (m_lParsingState == BodyParsing_Chunked1) {
      if (m_bTrailers) {
        // After the last chunk: optional trailer lines, then an empty line.
        if (m_dwReceived < 2) return 0;
        // Without trailers the empty line is right at the front; with trailers the section ends
        // with the CRLF of its last line and the empty line.
        bool ended = m_receiveBuffer[0] == '\r' && m_receiveBuffer[1] == '\n';
        for (DWORD i = 0; !ended && i + 3 < m_dwReceived; ++i) ended = std::memcmp(m_receiveBuffer + i, "\r\n\r\n", 4) == 0;
        if (!ended) {
          if (m_dwReceived < kMaxHeaderBlock) return 0;
          Log(Detail::kTagError, u"BodyParsing_Chunked1 Error: 0x%X - SessionID: %d, %s in %s %d",
              ERROR_NETWORK_CHUNK_FORMAT, m_dwSessionID, NET_LOG_WHERE("OrbNetwork::CHTTPSession::OnRecv"));
          return ERROR_NETWORK_CHUNK_FORMAT;
        }
        m_dwReceived = 0;
        m_lParsingState = BodyParsing_Complete;
        CompletePart(nullptr, 0, TRUE);
        break;
      }
      // The buffer starts with the CRLF before the size line: the one closing the previous chunk's
      // data, or the empty line ParseHeader left for the first chunk. For "\r\n1A\r\n" first is 0
      // and second is 4, the size is 1 * 16 + 10 = 26, and 6 bytes are consumed.
      long first = FindCrlf(m_receiveBuffer, m_dwReceived, 0);
      if (first < 0) {
        if (m_dwReceived >= 2) failure = ERROR_NETWORK_CHUNK_FORMAT;
        else return 0;
      } else {
        long second = FindCrlf(m_receiveBuffer, m_dwReceived, static_cast<DWORD>(first + 2));
        if (second < 0) {
          // The size line is not complete yet; its hex digits are bounded
          // all the same.
          DWORD digits = 0;
          for (DWORD i = static_cast<DWORD>(first + 2); i < m_dwReceived && IsHex(m_receiveBuffer[i]); ++i) ++digits;
          if (digits > 8) failure = ERROR_NETWORK_CHUNK_SIZE;
          else if (m_dwReceived >= kReceiveBufferSize) failure = ERROR_NETWORK_CHUNK_FORMAT;
          else return 0;
        } else {
          // The size is the hex digits; an extension after ";" is ignored.
          const char* text = m_receiveBuffer + first + 2;
          DWORD textLength = static_cast<DWORD>(second - first - 2);
          DWORD digits = 0;
          while (digits < textLength && IsHex(text[digits])) ++digits;
          // Eight digits allow at most FFFFFFFF, or 4294967295, which INT64 holds and the DWORD
          // count below can still take.
          if (digits > 8) {
            failure = ERROR_NETWORK_CHUNK_SIZE;
          } else if (digits == 0) {
            failure = ERROR_NETWORK_CHUNK_FORMAT;
          } else {
            INT64 size = 0;
            for (DWORD i = 0; i < digits; ++i) size = size * 16 + HexValue(text[i]);
            Consume(static_cast<DWORD>(second + 2));
            if (size == 0) {
              m_bTrailers = TRUE;
              // The buffer now starts at the trailer section.
              if (m_dwReceived >= 2 && m_receiveBuffer[0] == '\r' && m_receiveBuffer[1] == '\n') {
                m_dwReceived = 0;
                m_lParsingState = BodyParsing_Complete;
                CompletePart(nullptr, 0, TRUE);
                break;
              }
              // Stays in BodyParsing_Chunked1, where m_bTrailers now makes the next pass look for
              // the end of the trailers instead of a size line.
              continue;
            }
            m_llChunkLeft = size;
            m_lParsingState = BodyParsing_Chunked2;
          }
        }
      }
      if (failure) {
        Log(Detail::kTagError, u"BodyParsing_Chunked1 Error: 0x%X - SessionID: %d, %s in %s %d", failure,
            m_dwSessionID, NET_LOG_WHERE("OrbNetwork::CHTTPSession::OnRecv"));
        return failure;
      }
    } else {
      // Equality belongs here: a chunk that just fills the buffer is finished and a size line
      // comes next. Bytes beyond the chunk stay in the buffer for that.
      if (m_llChunkLeft <= static_cast<INT64>(m_dwReceived)) {
        DWORD take = static_cast<DWORD>(m_llChunkLeft);
        if (!CompletePart(m_receiveBuffer, take, FALSE)) failure = ERROR_NETWORK_BODY_STORE;
        else {
          Consume(take);
          m_llChunkLeft = 0;
          m_lParsingState = BodyParsing_Chunked1;
        }
      } else {
        if (!CompletePart(m_receiveBuffer, m_dwReceived, FALSE)) failure = ERROR_NETWORK_BODY_STORE;
        else {
          m_llChunkLeft -= m_dwReceived;
          m_dwReceived = 0;
        }
      }
      if (failure) {
        Log(Detail::kTagError, u"BodyParsing_Chunked2 Error: 0x%X - SessionID: %d, %s in %s %d", failure,
            m_dwSessionID, NET_LOG_WHERE("OrbNetwork::CHTTPSession::OnRecv"));
        return failure;
      }
      // Still inside a chunk means the buffer has been used up, so the rest must wait for the next
      // receive.
      if (m_lParsingState == BodyParsing_Chunked2) break;
    }
  }

  if (m_lParsingState == BodyParsing_ContentLength) {
    bool ok;
    // With 100 bytes declared, a receive of 60 leaves 40; a following one of 50 stores 40 and
    // drops the other 10, as nothing may follow the body before the next request.
    if (static_cast<INT64>(m_dwReceived) < m_llContentLeft) {
      ok = CompletePart(m_receiveBuffer, m_dwReceived, FALSE);
      m_llContentLeft -= m_dwReceived;
      m_dwReceived = 0;
    } else {
      ok = CompletePart(m_receiveBuffer, static_cast<DWORD>(m_llContentLeft), FALSE);
      m_llContentLeft = 0;
      m_dwReceived = 0;
      if (ok) {
        m_lParsingState = BodyParsing_Complete;
        CompletePart(nullptr, 0, TRUE);
      }
    }
    if (!ok) {
      Log(Detail::kTagError, u"BodyParsing_ContentLength Error: 0x%X - SessionID: %d, %s in %s %d",
          ERROR_NETWORK_BODY_STORE, m_dwSessionID, NET_LOG_WHERE("OrbNetwork::CHTTPSession::OnRecv"));
      return ERROR_NETWORK_BODY_STORE;
    }
  } else if (m_lParsingState == BodyParsing_Stream) {
    // The length is unknown, so data is stored as it comes and OnClose completes the result.
    bool ok = CompletePart(m_receiveBuffer, m_dwReceived, FALSE);
    m_dwReceived = 0;
    if (!ok) {
      Log(Detail::kTagError, u"BodyParsing_Stream Error: 0x%X - SessionID: %d, %s in %s %d", ERROR_NETWORK_BODY_STORE,
          m_dwSessionID, NET_LOG_WHERE("OrbNetwork::CHTTPSession::OnRecv"));
      return ERROR_NETWORK_BODY_STORE;
    }
  }

  // Responses that ended in ParseHeader without a body arrive here as well, so they are finished
  // in the same call.
  if (m_lParsingState == BodyParsing_Complete) return Finish();
  return 0;
}

// A close is an error unless the response was already complete or its body runs until the close.
DWORD CHTTPSession::OnClose() {
  if (m_lParsingState == BodyParsing_Complete) return 0;
  if (m_lParsingState == BodyParsing_Stream) {
    if (m_dwFlags != 0) return 0;
    StopSending();
    m_lRequestState = REQUEST_COMPLETE;
    m_lParsingState = BodyParsing_Complete;
    if (m_pResult) {
      // Does the completing work of Finish without its RequestClose, as the connection is already
      // closing.
      CompletePart(nullptr, 0, TRUE);
      m_pResult->m_bCompleted = TRUE;
    }
    return 0;
  }
  // A close that this side began, or one without a network, is logged as a warning; the returned
  // error is the same.
  if (m_lConnectionState != CONNECTION_CLOSING && NetworkLibrary::IsNetworkAvailableCached()) {
    Log(Detail::kTagError, u"CHTTPSession::OnClose Error - SessionID: %d, ERROR_NETWORK_ABNORMAL_CLOSE, %s in %s %d",
        m_dwSessionID, NET_LOG_WHERE("OrbNetwork::CHTTPSession::OnClose"));
  } else {
    Log(Detail::kTagWarn, u"CHTTPSession::OnClose Warn - SessionID: %d, ERROR_NETWORK_ABNORMAL_CLOSE, %s in %s %d",
        m_dwSessionID, NET_LOG_WHERE("OrbNetwork::CHTTPSession::OnClose"));
  }
  return ERROR_NETWORK_ABNORMAL_CLOSE;
}

}  // namespace OrbNetwork
