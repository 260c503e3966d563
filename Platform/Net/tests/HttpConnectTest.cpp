#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Net/HttpConnect.h"

namespace {

using Platform::HttpConnectExchange;
using Platform::HttpConnectRequest;
using Platform::HttpConnectStatus;

TEST(HttpConnect, RequestNamesTheTargetAndCarriesBasicAuth) {
  struct Case {
    const char* host;
    int port;
    const char* user;
    const char* password;
    const char* expected;
  };
  const Case cases[] = {
      {"broker.example", 443, "", "", "CONNECT broker.example:443 HTTP/1.1\r\nHost: broker.example:443\r\n\r\n"},
      {"::1", 1883, "", "", "CONNECT [::1]:1883 HTTP/1.1\r\nHost: [::1]:1883\r\n\r\n"},
      // "Aladdin:open sesame" is the classic basic-auth example.
      {"10.1.2.3", 8883, "Aladdin", "open sesame",
       "CONNECT 10.1.2.3:8883 HTTP/1.1\r\nHost: 10.1.2.3:8883\r\n"
       "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n"},
      // A user without a password still sends its credentials; both paddings.
      {"h", 1, "ab", "", "CONNECT h:1 HTTP/1.1\r\nHost: h:1\r\nProxy-Authorization: Basic YWI6\r\n\r\n"},
      {"h", 1, "a", "", "CONNECT h:1 HTTP/1.1\r\nHost: h:1\r\nProxy-Authorization: Basic YTo=\r\n\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(HttpConnectRequest(c.host, c.port, c.user, c.password), c.expected);
}

TEST(HttpConnect, StatusOfTheAnswerHead) {
  struct Case {
    const char* head;
    int status;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", 200},
      {"HTTP/1.0 200 OK\r\nProxy-agent: x\r\n\r\n", 200},
      {"HTTP/1.1 204\r\n\r\n", 204},
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", 407},
      {"HTTP/1.1 403 No 407 here\r\n\r\n", 403},
      {"HTTP/1.1 2000 Odd\r\n\r\n", 0},
      {"HTTP/1.1 20\r\n\r\n", 0},
      {"HTTP/1.1\r\nX: 1 200\r\n\r\n", 0},  // no code on the status line
      {"SSH-2.0-OpenSSH\r\n\r\n", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(HttpConnectStatus(c.head), c.status) << c.head;
}

// A stream whose peer's bytes arrive in the given pieces: a receive sees at
// most the current piece, as a socket sees one segment at a time.
class ScriptedStream : public Platform::HttpConnectStream {
 public:
  explicit ScriptedStream(std::vector<std::string> pieces) : m_pieces(std::move(pieces)) {}
  bool SendAll(const char* data, size_t size) override {
    sent.append(data, size);
    return true;
  }
  int Receive(char* data, size_t size, bool peek) override {
    while (!m_pieces.empty() && m_pieces.front().empty()) m_pieces.erase(m_pieces.begin());
    if (m_pieces.empty()) return 0;
    std::string& piece = m_pieces.front();
    size_t n = std::min(size, piece.size());
    std::memcpy(data, piece.data(), n);
    if (!peek) piece.erase(0, n);
    return static_cast<int>(n);
  }
  std::string Rest() const {
    std::string rest;
    for (const auto& piece : m_pieces) rest += piece;
    return rest;
  }
  std::string sent;

 private:
  std::vector<std::string> m_pieces;
};

TEST(HttpConnect, ExchangeTakesTheHeadAndLeavesTheTunnelsBytes) {
  const std::string head = "HTTP/1.1 200 Connection established\r\nVia: 1.1 proxy\r\n\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    int status;
    bool ioFailed;
    std::string rest;
  };
  const Case cases[] = {
      {"head alone", {head}, 200, false, ""},
      {"tunnel bytes in the same segment", {head + "\x16\x03\x01 tls"}, 200, false, "\x16\x03\x01 tls"},
      {"empty line split across segments", {"HTTP/1.1 200 OK\r\n\r", "\nrest"}, 200, false, "rest"},
      {"empty line split after its first byte", {"HTTP/1.1 407 Auth\r", "\n\r\nbody"}, 407, false, "body"},
      {"one byte a segment", {"H", "T", "T", "P", "/", "1", ".", "1", " ", "2", "0", "0", "\r", "\n", "\r", "\n", "x"},
       200, false, "x"},
      {"closed before the head's end", {"HTTP/1.1 200 OK\r\n"}, 0, true, ""},
      {"closed at once", {}, 0, true, ""},
      {"head without end past its room", {"HTTP/1.1 200 OK\r\n" + std::string(20000, 'x')}, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStream stream(c.pieces);
    auto result = HttpConnectExchange(stream, "target", 443, "", "");
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.ioFailed, c.ioFailed);
    EXPECT_EQ(stream.sent, "CONNECT target:443 HTTP/1.1\r\nHost: target:443\r\n\r\n");
    if (!c.ioFailed && c.status) {
      EXPECT_EQ(stream.Rest(), c.rest);
    }
  }
}

}  // namespace
