// Test harness: a test CA and server certificate made at run time, the
// testserver program started on loopback ports, and a small HTTPS client.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testsupport/Child.h"
#include "testsupport/Ports.h"
#include "testsupport/Servers.h"
#include "testsupport/TempDir.h"

namespace tstest {

using json = nlohmann::json;

struct HttpReply {
  int status = 0;       // 0: no HTTP reply at all
  int curlCode = 0;     // CURLcode of the transfer
  std::map<std::string, std::string> headers;  // names in lower case; the last line of a name
  std::vector<std::pair<std::string, std::string>> headerLines;  // every line in order, names as sent
  std::string body;
  json Json() const { return json::parse(body, nullptr, false); }
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;
  std::string body;
  bool hasBody = false;
  bool chunked = false;  // send the body with chunked transfer encoding
};

HttpReply Send(const HttpRequest& req, const std::string& caFile);

// Runs a program with an argument vector (no shell), its output discarded;
// true when it exits 0.
bool RunProgram(const std::vector<std::string>& args);

// A fresh folder under the temporary folder, removed with its content.
class TempDir : public testsupport::TempDir {
 public:
  TempDir() : testsupport::TempDir("testserver") {}
};

// How the server's publisher signs in to the broker: user and password
// (none when user is empty), TLS checked against caFile (none when empty).
struct BrokerLogin {
  std::string user;
  std::string password;
  std::string caFile;
};

// Runs the testserver program for one test and talks to it.
class TestServer {
 public:
  static constexpr const char* kCookie = "KD_SES=test-session";
  static constexpr const char* kClientKey = "0000000000C1";

  explicit TestServer(const std::string& broker = "", const BrokerLogin& login = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::string ApiBase() const { return "https://127.0.0.1:" + std::to_string(apiPort_); }
  int ApiPort() const { return apiPort_; }
  // The update service's port; its control API is below /control/update/.
  std::string UpdateBase() const { return "https://127.0.0.1:" + std::to_string(updatePort_); }
  int UpdatePort() const { return updatePort_; }
  // "https://<label>.kelmo.localhost:<auth port>" (label "login", "auth", "jp1-auth", …).
  std::string AuthOrigin(const std::string& label) const {
    return "https://" + label + ".kelmo.localhost:" + std::to_string(authPort_);
  }
  int AuthPort() const { return authPort_; }
  const std::string& CaFile() const { return ca_; }
  // The server's certificate (signed by CaFile) and its key, for other
  // loopback servers of a test.
  std::string CertFile() const { return dir_.Path() + "/server.crt"; }
  std::string KeyFile() const { return dir_.Path() + "/server.key"; }

  // A drive API request with the client's three identity headers.
  HttpReply Api(const std::string& method, const std::string& pathAndQuery, const std::string& body = "",
                std::vector<std::string> extraHeaders = {}, bool withCookie = true);
  HttpReply Raw(HttpRequest req) { return Send(req, ca_); }
  // A control API request; fails the test unless the reply is 200.
  json Control(const std::string& method, const std::string& path, const json& body = json());
  HttpReply ControlRaw(const std::string& method, const std::string& path, const std::string& body);

  // Seeds the tree and returns the control path to id map.
  std::map<std::string, std::string> Seed(const json& seed);

 private:
  TempDir dir_;
  std::string ca_;
  testsupport::Child server_;
  int apiPort_ = 0, controlPort_ = 0, updatePort_ = 0, authPort_ = 0;
};

// A mosquitto broker on a loopback port that lets anonymous clients in, for push tests.
class Broker : public testsupport::Mosquitto {
 public:
  bool Running() const { return started(); }
  int Port() const { return port(); }
};

using testsupport::FreeLoopbackPort;
std::string Sha1Hex(const std::string& bytes);
std::string Md5Hex(const std::string& bytes);
std::string Sha256Hex(const std::string& bytes);
std::string Base64(const std::string& bytes);  // standard alphabet, padded
std::string PatternBytes(int64_t size);  // the content the server seeds for "size"
std::string RandomContent(size_t size, unsigned seed = 12345);  // the same bytes for the same seed
std::string PercentEncode(const std::string& text);

}  // namespace tstest
