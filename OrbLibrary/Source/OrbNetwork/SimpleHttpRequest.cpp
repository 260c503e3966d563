#include "OrbNetwork/SimpleHttpRequest.h"

#include <cstdlib>
#include <cstring>

#include "OrbCommon/StringUtil.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "OrbNetwork/SSLSocket.h"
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
  CStringA host;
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

bool Connect(Connection& c, const CStringA& host, const CStringA& port) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  c.started = true;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  if (host.IsEmpty() || getaddrinfo(host.GetString(), port.GetString(), &hints, &list) != 0 || !list) return false;
  c.socket = socket(list->ai_family, list->ai_socktype, list->ai_protocol);
  bool ok = c.socket != INVALID_SOCKET &&
            WSAConnect(c.socket, list->ai_addr, static_cast<int>(list->ai_addrlen), nullptr, nullptr, nullptr,
                       nullptr) == 0;
  freeaddrinfo(list);
  if (!ok) return false;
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

// Reads a chunked body from `pending` and further receives.
bool ReadChunked(Connection& c, std::string pending, BodySink& sink) {
  char piece[kPiece];
  auto more = [&]() {
    int n = c.Recv(piece, sizeof(piece));
    if (n <= 0) return false;
    pending.append(piece, static_cast<size_t>(n));
    return true;
  };
  for (;;) {
    size_t end;
    while ((end = pending.find("\r\n")) == std::string::npos) {
      if (pending.size() > 8) return false;
      if (!more()) return true;  // closed early: what came so far
    }
    if (end > 8) return false;
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 2);
    char* stop = nullptr;
    unsigned long long size = std::strtoull(line.c_str(), &stop, 16);
    if (stop == line.c_str()) return false;
    if (size == 0) return true;
    while (size > 0) {
      if (pending.empty() && !more()) return true;
      size_t take = pending.size() < size ? pending.size() : static_cast<size_t>(size);
      if (!sink.Deliver(pending.data(), static_cast<INT64>(take))) return false;
      pending.erase(0, take);
      size -= take;
    }
    while (pending.size() < 2) {
      if (!more()) return true;
    }
    pending.erase(0, 2);
  }
}

BYTE* Request(CStringA url, INT64* length, HttpRequestOptions& options, const RedirectOrigin& origin) {
  *length = 0;
  url = TrimUrl(url);
  if (url.GetLength() >= kMaxUrl) return nullptr;

  CStringA rest = url, scheme = "http";
  int mark = rest.Find("://");
  if (mark >= 0) {
    scheme = rest.Left(mark);
    rest = rest.Mid(mark + 3);
  }
  scheme.MakeLower();
  CStringA path;
  if ((mark = rest.Find('/')) >= 0) {
    path = rest.Mid(mark + 1);
    rest = rest.Left(mark);
  }
  CStringA port;
  if ((mark = rest.Find(':')) >= 0) {
    port = rest.Mid(mark + 1);
    rest = rest.Left(mark);
  }
  CStringA host = rest;
  bool https = scheme == "https";
  if (port.IsEmpty()) port = https ? "443" : (scheme == "http" ? "80" : "");

  // A redirect never leaves TLS for plain text.
  if (origin.redirected && origin.fromHttps && !https) return nullptr;
  bool dropCredentials = origin.dropCredentials || (origin.redirected && host.CompareNoCase(origin.host) != 0);

  Connection c;
  if (https && !(c.tls = CreateSSLSocketInfo())) return nullptr;

  CStringA text = options.method + " /" + CStringA(EncodeUrlPath(CString(path))) + " HTTP/1.1\r\n";
  text += "Host: " + host + "\r\n";
  options.headers["User-Agent"] = "NetworkLibrary";
  options.headers["Connection"] = "Keep-Alive";
  for (const auto& [name, value] : options.headers) {
    if (dropCredentials && IsCredentialHeader(name)) continue;
    text += name + ": " + value + "\r\n";
  }
  text += "\r\n";

  if (!Connect(c, host, port)) return nullptr;
  if (!c.SendAll(text.GetString(), text.GetLength())) return nullptr;
  if (options.body && options.bodyLength > 0 &&
      !c.SendAll(reinterpret_cast<const char*>(options.body), options.bodyLength))
    return nullptr;
  if (!SendUpload(c, options)) return nullptr;

  BodySink sink;
  if (!sink.Open(options)) return nullptr;

  // The head, kept 0-terminated for the text searches.
  std::string head;
  char piece[kPiece];
  size_t headEnd;
  while ((headEnd = head.find("\r\n\r\n")) == std::string::npos) {
    if (head.size() >= kPiece) return nullptr;
    int n = c.Recv(piece, static_cast<int>(kPiece - head.size()));
    if (n <= 0) return nullptr;
    head.append(piece, static_cast<size_t>(n));
  }
  std::string after = head.substr(headEnd + 4);
  head.resize(headEnd + 4);
  const char* headText = head.c_str();
  const char* http = std::strstr(headText, "HTTP/");
  if (!http || std::strlen(http) < 9) return nullptr;
  options.status = std::atoi(http + 9);

  if (options.status == 204) return nullptr;
  if ((options.status == 301 || options.status == 302 || options.status == 303 || options.status == 307) &&
      options.redirectsLeft > 0) {
    const char* location = StrStrNoCase(headText, "\r\nLocation:");
    if (!location) return nullptr;
    location += 11;
    const char* lineEnd = std::strstr(location, "\r\n");
    CStringA target = TrimUrl(CStringA(location, static_cast<int>(lineEnd - location)));
    sink.Release();
    c.Close();
    --options.redirectsLeft;
    RedirectOrigin next{true, https, host, dropCredentials};
    return Request(target, length, options, next);
  }
  if (options.method == "HEAD") return nullptr;

  bool ok = true;
  if (StrStrNoCase(headText, "chunked")) {
    ok = ReadChunked(c, after, sink);
  } else if (const char* cl = StrStrNoCase(headText, "\r\nContent-Length:")) {
    INT64 expected = std::strtoll(cl + 17, nullptr, 10);
    if (expected <= 0) return nullptr;
    INT64 first = static_cast<INT64>(after.size()) < expected ? static_cast<INT64>(after.size()) : expected;
    ok = sink.Deliver(after.data(), first);
    while (ok && sink.Delivered() < expected) {
      INT64 want = expected - sink.Delivered();
      int n = c.Recv(piece, want < kPiece ? static_cast<int>(want) : kPiece);
      if (n <= 0) break;
      ok = sink.Deliver(piece, n);
    }
  } else {
    ok = sink.Deliver(after.data(), static_cast<INT64>(after.size()));
    while (ok) {
      int n = c.Recv(piece, kPiece);
      if (n <= 0) break;
      ok = sink.Deliver(piece, n);
    }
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
