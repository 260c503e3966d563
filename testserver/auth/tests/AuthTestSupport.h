// What the authentication service's tests share: the seeded accounts, a
// signed-in session, cookie reading, and the client's side of the key
// exchange done with OpenSSL here.
#pragma once

#include "testserver/harness/TestServerHarness.h"

#include <map>
#include <string>
#include <vector>

namespace tstest {

extern const char* kAuthSeed;

// A test server with kAuthSeed in its authentication service.
class AuthFixture {
 public:
  AuthFixture();
  TestServer server;

  HttpReply Get(const std::string& label, const std::string& pathAndQuery, std::vector<std::string> headers = {});
  HttpReply Post(const std::string& label, const std::string& pathAndQuery, const std::string& body,
                 std::vector<std::string> headers = {});
  // Signs in through the password form; the "Cookie:" header of the session.
  std::string SignIn(const std::string& loginParam, const std::string& password);
  json Control(const std::string& method, const std::string& what, const json& body = json()) {
    return server.Control(method, "/control/auth/" + what, body);
  }
};

// name → value of every Set-Cookie, and each one's attribute text.
std::map<std::string, std::string> SetCookies(const HttpReply& r, std::map<std::string, std::string>* attributes = nullptr);
// A "Cookie:" header carrying these cookies.
std::string CookieHeader(const std::map<std::string, std::string>& cookies);
// The query of a Location (after "?"), split into decoded pairs.
std::map<std::string, std::string> QueryOf(const std::string& url);

std::string Unbase64(const std::string& text);
std::string HmacSha256(const std::string& key, const std::string& data);

// The client's side of the device-key exchange.
class ClientKeyExchange {
 public:
  ClientKeyExchange();
  ~ClientKeyExchange();
  std::string PublicKeyBase64() const;
  // Unwraps the service's "key" with the shared secret of its public key; empty on failure.
  std::string Unwrap(const std::string& serverPublicKeyBase64, const std::string& wrappedBase64) const;

 private:
  void* key_;
};

// Base64 of IV ‖ AES-128-GCM(plain) ‖ tag, as the client sends its device id.
std::string EncryptDeviceId(const std::string& key, const std::string& iv, const std::string& plain);

}  // namespace tstest
