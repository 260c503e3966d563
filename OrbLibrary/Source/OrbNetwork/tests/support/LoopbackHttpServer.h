// A small HTTP/1.1 server on 127.0.0.1 for the network tests and the
// benchmark: one thread per connection, keep-alive, plain or TLS (OpenSSL
// with a certificate and key file). It is built on POSIX sockets, apart from
// the client's own socket layer, so that it shares no fault with it; this
// header names no system type, so it goes beside the Winsock layer.
//   GET /bytes/N  N bytes of a fixed pattern (PatternByte)
//   GET /stall    reads the request and never answers
//   PUT /early    answers after the head and never reads the body
//   POST|PUT /sum "<length>:<FNV-1a of the body, hex>"
//   other paths   404 with a short body
// Request bodies are given by Content-Length.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace OrbNetworkTest {

inline char PatternByte(size_t i) { return static_cast<char>('a' + i % 26); }

// What /sum answers for `body`.
std::string BodySum(const std::string& body);

class LoopbackHttpServer {
 public:
  // Plain HTTP with empty `cert`; otherwise TLS with the PEM files.
  explicit LoopbackHttpServer(const std::string& cert = "", const std::string& key = "");
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  bool started() const;
  int port() const;
  std::string Url(const std::string& path) const;
  // Connections accepted so far.
  int Connections() const;
  // Until every accepted connection has ended (its peer closed it or the
  // server gave up on it); false at the time-out.
  bool WaitUntilAllClosed(int milliseconds) const;
  int Requests() const;
  int StalledRequests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace OrbNetworkTest
