// The authentication service's state: seeded accounts and departments,
// sessions, one-time tickets, the exchange keys, forced replies and what the
// client reported (access logs, statistics, Basic credentials).
#pragma once

#include "testserver/auth/AuthCrypto.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ts::auth {

using json = nlohmann::json;

struct Account {
  std::string id, email, phone, country, password, userIdNo, domainId;
  std::string domainKind = "normal";  // "normal", "sso" or "mail"
  json subServices = json::array();
  std::string deviceId;  // what the access log's encrypted device id must hold; empty: any
  std::string confirm;   // when set, a right password first asks this with confirm()
  std::string LoginName() const { return email.empty() ? id : email; }
};

struct Session {
  std::string token, check, kelmoSes;
  std::string userIdNo, domainId, email;
  bool guest = false;
  int64_t expiresAtMs = 0;
};

struct Settings {
  std::string ssoKey = "KelmoSsoTestKey1";  // 16 ASCII characters shared with the client
  std::string guestPrefix = "KDGUEST";      // the guest validation's prefix word
  std::string sessionCookie = "KD_SES";
  std::string checkCookie = "KD_SCHK";
  std::string cookieDomain = ".kelmo.localhost";
  std::string uriScheme = "kelmodrive";     // where the external-browser login returns
  std::string region = "jp1";               // first label of the regional auth host
  int64_t sessionSeconds = 3600;
  std::string basicUser = "basic-user", basicPassword = "basic-password";
};

// A refresh reply the test asked for instead of the real one.
struct ForcedRefresh {
  int status = 200;
  json returnCode, remainTime;        // null: the real value
  std::vector<std::string> missing;   // members left out
  int times = -1;                     // -1: until cleared
};

enum class SessionState { None, Live, Expired };

class AuthStore {
 public:
  AuthStore();

  // Replaces accounts and departments; ends every session and forgets
  // tickets, forced replies and records. False with a reason on bad input.
  bool Seed(const json& seed, std::string& error);
  Settings GetSettings();
  bool SetSettings(const json& body, std::string& error);

  // An account by its id, e-mail or phone number (with the country code when given).
  std::optional<Account> FindLogin(const std::string& loginParam, const std::string& country);
  std::optional<Account> ByUserIdNo(const std::string& userIdNo);
  // The domain check's reply for what the user typed.
  json Verify(const std::string& input, const std::string& country);
  json Departments();

  Session NewSession(const Account& account);
  Session NewGuestSession(const std::string& domainId, const std::string& resourceId);
  SessionState Lookup(const std::string& token, Session* out = nullptr, int64_t* remainSeconds = nullptr);
  // Gives a live session its full lifetime again; false when it is not live.
  bool Extend(const std::string& token, int64_t& remainSeconds);
  bool End(const std::string& token);
  json ListSessions();
  // {"token"?, "expire": true} or {"token"?, "remainSeconds": N}; without a token, every session.
  bool ChangeSessions(const json& body, std::string& error);

  // One-time tickets: a random value that names data until it is taken.
  std::string IssueTicket(const std::string& kind, const json& data);
  std::optional<json> TakeTicket(const std::string& kind, const std::string& value);
  // The pending external-browser key K for which signedKey is Base64(HMAC(SSO key, K)).
  std::optional<json> TakeSignedSsoKey(const std::string& signedKey);

  // The key exchange.
  json PublicKey();  // {"key_id", "public_key"}
  enum class Wrap { Ok, Expired, UnknownKeyId, BadClientKey };
  Wrap WrapDeviceKey(const std::string& keyId, const std::string& clientKeyDer, std::string& wrapped);
  std::string RotateKey();  // the new key id
  // Base64 of a 12-character IV ‖ AES-128-GCM ciphertext ‖ tag under an issued device key.
  bool DecryptDeviceId(const std::string& base64, std::string& plain);

  void SetForcedRefresh(std::optional<ForcedRefresh> forced);
  std::optional<ForcedRefresh> TakeForcedRefresh();

  // "accessLogs", "statistics", "basic".
  void AddRecord(const std::string& kind, json record);
  json Records(const std::string& kind);

 private:
  int64_t Remain(const Session& s, int64_t now) const;
  Session MakeSession(int64_t now);

  std::mutex mu_;
  Settings settings_;
  std::vector<Account> accounts_;
  json departments_ = json::array();
  std::map<std::string, Session> sessions_;
  std::map<std::string, std::pair<std::string, json>> tickets_;  // value → kind, data
  std::string keyId_;
  std::shared_ptr<EcKeyPair> key_;
  std::vector<std::string> retiredKeyIds_;
  int keySerial_ = 0;
  std::deque<std::string> deviceKeys_;  // newest last
  std::optional<ForcedRefresh> forced_;
  std::map<std::string, std::vector<json>> records_;
};

// Standard Base64 with "=" padding.
std::string Base64Padded(const std::string& bytes);

}  // namespace ts::auth
