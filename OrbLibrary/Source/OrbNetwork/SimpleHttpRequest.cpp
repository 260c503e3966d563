#include "OrbNetwork/SimpleHttpRequest.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "OrbCommon/StringUtil.h"
#include "OrbNetwork/Connect.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "OrbNetwork/SSLSocket.h"
#include "OrbNetwork/Url.h"
#include "Platform/Net/Winsock.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/Handle.h"

namespace NetworkLibrary {

using namespace OrbNetwork;

namespace {

constexpr int kMaxUrl = 2048;
constexpr INT64 kInitialCapacity = 1048576;
constexpr int kPiece = 32768;

// Where the request came from when it is a redirect.
struct RedirectOrigin {
  bool redirected = false;
  bool fromHttps = false;
  CStringA scheme;
  CStringA host;  // lower case
  CStringA port;
  bool dropCredentials = false;
};

bool IsUrlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

CStringA TrimUrl(const CStringA& text) {
  int first = 0, last = text.GetLength();
  while (first < last && IsUrlSpace(text[first])) ++first;
  while (last > first && IsUrlSpace(text[last - 1])) --last;
  return text.Mid(first, last - first);
}

bool IsCredentialHeader(const CStringA& name) {
  return name.CompareNoCase("Cookie") == 0 || name.CompareNoCase("Authorization") == 0;
}

// The body's destination: the caller's buffer, one of our own, or a file.
class BodySink {
 public:
  ~BodySink() { Release(); }

  bool Open(HttpRequestOptions& options) {
    if (!options.downloadPath.IsEmpty()) {
      m_file = CreateFileW(options.downloadPath.GetString(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      return m_file != INVALID_HANDLE_VALUE;
    }
    if (options.buffer) {
      m_buffer = options.buffer;
      m_capacity = m_limit = options.bufferSize;
      return true;
    }
    m_limit = options.maxBodySize;
    m_capacity = kInitialCapacity;
    m_buffer = static_cast<BYTE*>(std::malloc(static_cast<size_t>(m_capacity)));
    m_own = true;
    return m_buffer != nullptr;
  }

  bool Deliver(const char* data, INT64 n) {
    if (n <= 0) return true;
    if (m_file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      if (!WriteFile(m_file, data, static_cast<DWORD>(n), &written, nullptr) || written != n) return false;
      m_delivered += n;
      return true;
    }
    if (m_delivered + n > m_limit) return false;
    if (m_delivered + n > m_capacity) {
      INT64 capacity = m_capacity;
      while (capacity < m_delivered + n) capacity *= 2;
      auto* grown = static_cast<BYTE*>(std::realloc(m_buffer, static_cast<size_t>(capacity)));
      if (!grown) return false;
      m_buffer = grown;
      m_capacity = capacity;
    }
    std::memcpy(m_buffer + m_delivered, data, static_cast<size_t>(n));
    m_delivered += n;
    return true;
  }

  // The result of a completed body: the buffer (0-terminated when there is
  // room), or null for a file.
  BYTE* Finish() {
    if (m_file != INVALID_HANDLE_VALUE) {
      CloseHandle(m_file);
      m_file = INVALID_HANDLE_VALUE;
      return nullptr;
    }
    if (m_delivered < m_capacity) m_buffer[m_delivered] = 0;
    BYTE* body = m_buffer;
    m_buffer = nullptr;
    m_own = false;
    return body;
  }

  void Release() {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    if (m_own) std::free(m_buffer);
    m_buffer = nullptr;
    m_own = false;
  }

  INT64 Delivered() const { return m_delivered; }

 private:
  HANDLE m_file = INVALID_HANDLE_VALUE;
  BYTE* m_buffer = nullptr;
  bool m_own = false;
  INT64 m_capacity = 0;
  INT64 m_limit = 0;
  INT64 m_delivered = 0;
};

// One attempt's connection; closes the TLS session and the socket.
struct Connection {
  SOCKET socket = INVALID_SOCKET;
  SSL_SOCKET_INFO* tls = nullptr;
  bool started = false;
  ~Connection() { Close(); }
  void Close() {
    if (socket != INVALID_SOCKET || tls) SSLClose(socket, tls);
    socket = INVALID_SOCKET;
    tls = nullptr;
    if (started) WSACleanup();
    started = false;
  }
  int Recv(char* buffer, int size) { return SSLRecv(socket, buffer, size, tls); }
  bool SendAll(const char* data, INT64 length) {
    while (length > 0) {
      int chunk = length > kPiece ? kPiece : static_cast<int>(length);
      int n = SSLSend(socket, data, chunk, tls);
      if (n <= 0) return false;
      data += n;
      length -= n;
    }
    return true;
  }
};

bool Connect(Connection& c, const CStringA& host, const CStringA& port, const HttpRequestOptions& options) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  c.started = true;
  c.socket = OpenConnection(host, port, options.connectTimeoutMs ? options.connectTimeoutMs : INFINITE, false,
                            nullptr);
  if (c.socket == INVALID_SOCKET) return false;
  if (options.ioTimeoutMs) SetSocketTimeouts(c.socket, options.ioTimeoutMs);
  if (c.tls) {
    if (SSLClientHandshake(c.socket, c.tls, CString(host)) != 0) return false;
    c.tls->open = 1;
  }
  return true;
}

bool SendUpload(Connection& c, const HttpRequestOptions& options) {
  if (options.uploadPath.IsEmpty() || options.uploadSize == 0) return true;
  HANDLE file = CreateFileW(options.uploadPath.GetString(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char piece[kPiece];
  INT64 sent = 0;
  bool ok = true;
  while (ok && sent < options.uploadSize) {
    DWORD want = static_cast<DWORD>(options.uploadSize - sent < kPiece ? options.uploadSize - sent : kPiece);
    DWORD read = 0;
    ok = ReadFile(file, piece, want, &read, nullptr) && read > 0 && c.SendAll(piece, read);
    sent += read;
  }
  CloseHandle(file);
  return ok;
}

// The received bytes not yet used, refilled from the connection.
class Incoming {
 public:
  explicit Incoming(Connection& c) : m_c(c) {}

  // One more receive; false when the connection ended or failed.
  bool More() {
    char piece[kPiece];
    int n = m_c.Recv(piece, sizeof(piece));
    if (n <= 0) return false;
    m_bytes.append(piece, static_cast<size_t>(n));
    return true;
  }

  // A line up to its CRLF (taken off, without it); false when the
  // connection ended first or the line outgrows `limit`.
  bool Line(std::string& line, size_t limit) {
    size_t end;
    while ((end = m_bytes.find("\r\n")) == std::string::npos) {
      if (m_bytes.size() > limit || !More()) return false;
    }
    if (end > limit) return false;
    line.assign(m_bytes, 0, end);
    m_bytes.erase(0, end + 2);
    return true;
  }

  // Exactly `count` bytes handed to the sink; false at an early end.
  bool Deliver(INT64 count, BodySink& sink) {
    while (count > 0) {
      if (m_bytes.empty() && !More()) return false;
      size_t take = static_cast<INT64>(m_bytes.size()) < count ? m_bytes.size() : static_cast<size_t>(count);
      if (!sink.Deliver(m_bytes.data(), static_cast<INT64>(take))) return false;
      m_bytes.erase(0, take);
      count -= static_cast<INT64>(take);
    }
    return true;
  }

  // Everything up to the end of the connection.
  bool DeliverUntilClose(BodySink& sink) {
    do {
      if (!sink.Deliver(m_bytes.data(), static_cast<INT64>(m_bytes.size()))) return false;
      m_bytes.clear();
    } while (More());
    return true;
  }

  std::string& Bytes() { return m_bytes; }

 private:
  Connection& m_c;
  std::string m_bytes;
};

constexpr size_t kMaxChunkLine = 4096;

// A chunked body: size lines (at most 8 hex digits, an extension after ";"
// ignored), data, and the trailer section after the last chunk. Fails when
// the connection ends before the last chunk.
bool ReadChunked(Incoming& in, BodySink& sink) {
  std::string line;
  for (;;) {
    if (!in.Line(line, kMaxChunkLine)) return false;
    size_t digits = 0;
    while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits]))) ++digits;
    if (digits == 0 || digits > 8) return false;
    size_t rest = digits;
    while (rest < line.size() && (line[rest] == ' ' || line[rest] == '\t')) ++rest;
    if (rest < line.size() && line[rest] != ';') return false;
    INT64 size = static_cast<INT64>(std::strtoull(line.substr(0, digits).c_str(), nullptr, 16));
    if (size == 0) break;
    if (!in.Deliver(size, sink)) return false;
    if (!in.Line(line, 0) || !line.empty()) return false;
  }
  // Trailer lines up to the empty line; the body itself is whole already,
  // so a connection that ends among them loses nothing.
  for (size_t lines = 0; lines < 64 && in.Line(line, kMaxChunkLine) && !line.empty(); ++lines) {
  }
  return true;
}

// The response head, up to and with its empty line, is taken off `in`;
// false when the connection ended first or the head outgrows the piece.
bool ReadHead(Incoming& in, std::string& head) {
  size_t end;
  while ((end = in.Bytes().find("\r\n\r\n")) == std::string::npos) {
    if (in.Bytes().size() >= kPiece || !in.More()) return false;
  }
  if (end + 4 > kPiece) return false;
  head.assign(in.Bytes(), 0, end + 4);
  in.Bytes().erase(0, end + 4);
  return true;
}

// The status code of "HTTP/x.y NNN ...", or -1.
int StatusOf(const std::string& head) {
  if (head.compare(0, 5, "HTTP/") != 0) return -1;
  size_t space = head.find(' ');
  if (space == std::string::npos || space > head.find("\r\n")) return -1;
  const char* code = head.c_str() + space + 1;
  if (!std::isdigit(static_cast<unsigned char>(code[0]))) return -1;
  return std::atoi(code);
}

// The value of the first header of that name (any case); false when absent.
bool HeaderValue(const std::string& head, const char* name, CStringA& value) {
  CStringA wanted = CStringA("\r\n") + name + ":";
  const char* at = StrStrNoCase(head.c_str(), wanted.GetString());
  if (!at) return false;
  at += wanted.GetLength();
  const char* end = std::strstr(at, "\r\n");
  value = TrimUrl(CStringA(at, static_cast<int>(end - at)));
  return true;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "scheme://host[:port]" of a split URL, as it was written.
CStringA Authority(const URL_PARTS& url) {
  CStringA authority = url.scheme + "://" + (url.ipv6Literal ? "[" + url.host + "]" : url.host);
  if (!url.port.IsEmpty()) authority += ":" + url.port;
  return authority;
}

// A Location resolved against the URL that answered it: absolute,
// scheme-relative ("//host/..."), absolute-path or relative-path.
CStringA ResolveLocation(const URL_PARTS& base, const CStringA& location) {
  int scheme = location.Find("://");
  int firstSlash = location.Find('/');
  if (scheme > 0 && (firstSlash < 0 || scheme < firstSlash)) return location;
  if (location.Left(2) == "//") return base.scheme + ":" + location;
  if (!location.IsEmpty() && location[0] == '/') return Authority(base) + location;
  CStringA path = base.path;
  int end = path.FindOneOf("?#");
  if (end >= 0) path = path.Left(end);
  if (!location.IsEmpty() && location[0] == '?') return Authority(base) + "/" + path + location;
  int lastSlash = path.ReverseFind('/');
  CStringA folder = lastSlash >= 0 ? path.Left(lastSlash + 1) : CStringA();
  return Authority(base) + "/" + folder + location;
}

BYTE* Request(CStringA url, INT64* length, HttpRequestOptions& options, const RedirectOrigin& origin) {
  *length = 0;
  url = TrimUrl(url);
  if (url.GetLength() >= kMaxUrl) return nullptr;

  URL_PARTS parts = ParseUrl(url);
  const bool https = parts.scheme == "https";
  const CStringA port = parts.port.IsEmpty() ? DefaultPort(parts.scheme) : parts.port;
  CStringA host = parts.host;
  host.MakeLower();

  // A redirect never leaves TLS for plain text.
  if (origin.redirected && origin.fromHttps && !https) return nullptr;
  const bool sameOrigin = parts.scheme == origin.scheme && host == origin.host && port == origin.port;
  const bool dropCredentials = origin.dropCredentials || (origin.redirected && !sameOrigin);

  Connection c;
  if (https && !(c.tls = CreateSSLSocketInfo())) return nullptr;

  CStringA text = options.method + " /" + CStringA(EncodeUrlPath(CString(parts.path))) + " HTTP/1.1\r\n";
  text += "Host: " + HostHeaderValue(parts) + "\r\n";
  options.headers["User-Agent"] = "NetworkLibrary";
  options.headers["Connection"] = "Keep-Alive";
  for (const auto& [name, value] : options.headers) {
    if (dropCredentials && IsCredentialHeader(name)) continue;
    text += name + ": " + value + "\r\n";
  }
  text += "\r\n";

  if (port.IsEmpty() || !Connect(c, parts.host, port, options)) return nullptr;
  if (!c.SendAll(text.GetString(), text.GetLength())) return nullptr;
  if (options.body && options.bodyLength > 0 &&
      !c.SendAll(reinterpret_cast<const char*>(options.body), options.bodyLength))
    return nullptr;
  if (!SendUpload(c, options)) return nullptr;

  BodySink sink;
  if (!sink.Open(options)) return nullptr;

  // Interim responses (1xx other than 101) come before the final one.
  Incoming in(c);
  std::string head;
  int status;
  do {
    if (!ReadHead(in, head)) return nullptr;
    status = StatusOf(head);
    if (status < 0) return nullptr;
  } while (status >= 100 && status < 200 && status != 101);
  options.status = status;

  if (IsRedirect(status) && options.redirectsLeft > 0) {
    CStringA location;
    if (!HeaderValue(head, "Location", location) || location.IsEmpty()) return nullptr;
    CStringA target = ResolveLocation(parts, location);
    sink.Release();
    c.Close();
    --options.redirectsLeft;
    RedirectOrigin next{true, https, parts.scheme, host, port, dropCredentials};
    return Request(target, length, options, next);
  }
  // These end with their head, whatever it says (RFC 9112, 6.3).
  if (status < 200 || status == 204 || status == 304 || options.method == "HEAD") return nullptr;

  bool ok;
  CStringA value;
  if (HeaderValue(head, "Transfer-Encoding", value) && StrStrNoCase(value.GetString(), "chunked")) {
    ok = ReadChunked(in, sink);
  } else if (HeaderValue(head, "Content-Length", value)) {
    char* end = nullptr;
    INT64 expected = std::strtoll(value.GetString(), &end, 10);
    if (end == value.GetString() || *end != '\0' || expected < 0) return nullptr;
    if (expected == 0) return nullptr;
    ok = in.Deliver(expected, sink);
  } else {
    ok = in.DeliverUntilClose(sink);
  }
  if (!ok) return nullptr;
  INT64 delivered = sink.Delivered();
  c.Close();
  BYTE* body = sink.Finish();
  *length = delivered;
  return body;
}

}  // namespace

BYTE* SendHttpRequest(CStringA url, INT64* length, HttpRequestOptions* options) {
  INT64 ignored = 0;
  if (!length) length = &ignored;
  HttpRequestOptions defaults;
  return Request(url, length, options ? *options : defaults, RedirectOrigin{});
}

}  // namespace NetworkLibrary
