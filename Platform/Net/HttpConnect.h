// The HTTP CONNECT client of every proxied connection: the request that asks
// an HTTP proxy for a tunnel and the reading of its answer head, over any
// connected byte stream (a Winsock socket of the HTTP engine, a plain
// descriptor of the MQTT relay).
#pragma once

#include <string>
#include <string_view>

namespace Platform {

// The stream the exchange runs over. Each call blocks within the stream's
// own time-outs; a result <= 0 ends the exchange as failed.
class HttpConnectStream {
 public:
  virtual ~HttpConnectStream() = default;
  // Sends all of `data`; false on an error.
  virtual bool SendAll(const char* data, size_t size) = 0;
  // Receives up to `size` bytes; with `peek` they stay in the stream.
  virtual int Receive(char* data, size_t size, bool peek) = 0;
};

// The CONNECT request for host:port (an IPv6 literal in brackets), with a
// Basic Proxy-Authorization when a user is given.
std::string HttpConnectRequest(std::string_view host, int port, std::string_view user, std::string_view password);

// The status code of an answer head ("HTTP/1.x NNN ..."), or 0 when it is
// not one.
int HttpConnectStatus(std::string_view head);

// The outcome of one exchange.
struct HttpConnectResult {
  // The proxy's status code; 0 when no complete answer head came.
  int status = 0;
  // Whether the stream failed or closed before the head's end.
  bool ioFailed = false;
};

// Sends the request and reads the proxy's answer head up to its empty line,
// leaving every byte after it (the tunnel's own traffic) in the stream. A
// head longer than 16 KiB fails the exchange.
HttpConnectResult HttpConnectExchange(HttpConnectStream& stream, std::string_view host, int port,
                                      std::string_view user, std::string_view password);

}  // namespace Platform
