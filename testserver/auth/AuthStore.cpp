/*
 * Holds the service's state in memory: accounts, sessions, one-time tickets, keys, settings, the
 * forced refresh reply and the records tests read back. FindLogin resolves an account, NewSession
 * turns it into a session, and Lookup, Extend and End work on that session's token. One mutex
 * guards the data; methods lock it themselves and hand out copies, so none may call another
 * locking method while holding it. MakeSession and Remain do not lock and are called with it held.
 * Expired sessions stay in the map, which is how Lookup tells expired from unknown.
 */
#include "testserver/auth/AuthStore.h"

#include "testserver/Util.h"

#include <algorithm>
#include <stdexcept>

namespace ts::auth {

namespace {

// When a 65th device key is issued the oldest is dropped, and device ids encrypted under it no
// longer decrypt.
const size_t kKeptDeviceKeys = 64;
// Characters accepted in the IV of an encrypted device id; see DecryptDeviceId.
const char kIvAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Reduces phone numbers and country codes to a comparable form: "+82 10-1234" becomes "82101234".
std::string Digits(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n"), e = text.find_last_not_of(" \t\r\n");
  // If b is found then e is too, so only the all-blank case needs handling.
  return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

std::string DomainOf(const std::string& address) {
  size_t at = address.rfind('@');
  return ToLowerAscii(at == std::string::npos ? address : address.substr(at + 1));
}

// Missing and null both read as empty. Integers become text, so a seed may write an id as 42;
// other types throw, which Seed turns into its error message.
std::string Text(const json& j, const char* name) {
  if (!j.contains(name) || j[name].is_null()) return "";
  if (j[name].is_string()) return j[name].get<std::string>();
  if (j[name].is_number_integer()) return std::to_string(j[name].get<int64_t>());
  throw std::runtime_error(std::string(name) + " must be a string");
}

Account ParseAccount(const json& a) {
  if (!a.is_object()) throw std::runtime_error("an account must be an object");
  Account acc;
  acc.id = Text(a, "id");
  acc.email = Text(a, "email");
  acc.phone = Text(a, "phone");
  acc.country = Text(a, "country");
  acc.password = Text(a, "password");
  acc.userIdNo = Text(a, "userIdNo");
  acc.domainId = Text(a, "domainId");
  acc.deviceId = Text(a, "deviceId");
  acc.confirm = Text(a, "confirm");
  // Read only when present: Text would return an empty string for a missing field, replacing the
  // default and failing the check below.
  if (a.contains("domainKind")) acc.domainKind = Text(a, "domainKind");
  if (a.contains("subServices")) acc.subServices = a["subServices"];
  if (acc.id.empty() && acc.email.empty() && acc.phone.empty())
    throw std::runtime_error("an account needs an id, an email or a phone");
  if (acc.userIdNo.empty()) throw std::runtime_error("an account needs a userIdNo");
  if (acc.domainKind != "normal" && acc.domainKind != "sso" && acc.domainKind != "mail")
    throw std::runtime_error("domainKind must be normal, sso or mail");
  if (!acc.subServices.is_array()) throw std::runtime_error("subServices must be an array");
  return acc;
}

}  // namespace

std::string Base64Padded(const std::string& bytes) {
  // Fills up to a multiple of four characters: 1 byte over a multiple of three adds two "=", 2
  // bytes add one. The outer modulo turns the 3 for an even multiple into 0.
  return Base64Encode(bytes) + std::string((3 - bytes.size() % 3) % 3, '=');
}

AuthStore::AuthStore() { RotateKey(); }

// Parses into locals first, so a bad seed changes nothing in the store. Settings, service key and
// device keys survive a seed, while sessions, tickets, records and the forced refresh do not.
bool AuthStore::Seed(const json& seed, std::string& error) {
  std::vector<Account> accounts;
  json departments = json::array();
  try {
    if (!seed.is_object()) throw std::runtime_error("the seed must be an object");
    for (const auto& a : seed.value("accounts", json::array())) accounts.push_back(ParseAccount(a));
    departments = seed.value("departments", json::array());
    if (!departments.is_array()) throw std::runtime_error("departments must be an array");
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  std::lock_guard<std::mutex> lock(mu_);
  accounts_ = std::move(accounts);
  departments_ = std::move(departments);
  sessions_.clear();
  tickets_.clear();
  forced_.reset();
  records_.clear();
  return true;
}

Settings AuthStore::GetSettings() {
  std::lock_guard<std::mutex> lock(mu_);
  return settings_;
}

// Changes a copy and stores it only after all checks, so a refused body leaves the settings whole.
// The lock is held from the copy to the store, so that two concurrent changes cannot undo each
// other.
bool AuthStore::SetSettings(const json& body, std::string& error) {
  std::lock_guard<std::mutex> lock(mu_);
  Settings s = settings_;
  try {
    auto text = [&](const char* name, std::string& field) {
      // A field left out keeps its value; one that is not a string throws and refuses the whole
      // body.
      if (body.contains(name)) field = body.at(name).get<std::string>();
    };
    text("ssoKey", s.ssoKey);
    text("guestPrefix", s.guestPrefix);
    text("sessionCookie", s.sessionCookie);
    text("checkCookie", s.checkCookie);
    text("cookieDomain", s.cookieDomain);
    text("uriScheme", s.uriScheme);
    text("region", s.region);
    text("basicUser", s.basicUser);
    text("basicPassword", s.basicPassword);
    if (body.contains("sessionSeconds")) s.sessionSeconds = body.at("sessionSeconds").get<int64_t>();
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  // Admits no separators such as ";" or "=", which would break the cookie parsing in
  // HasLiveSession. The cast is needed because isalnum is undefined for negative char values.
  auto token = [](const std::string& t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
      return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
  };
  if (!token(s.sessionCookie) || !token(s.checkCookie) || !token(s.region) || !token(s.uriScheme) ||
      !token(s.cookieDomain)) {
    error = "cookie names, cookie domain, region and URI scheme must be plain tokens";
    return false;
  }
  if (s.sessionSeconds <= 0) {
    error = "sessionSeconds must be positive";
    return false;
  }
  settings_ = s;
  return true;
}

std::optional<Account> AuthStore::FindLogin(const std::string& loginParam, const std::string& country) {
  std::string input = Trim(loginParam);
  if (input.empty()) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  // Ids and emails of all accounts are tried before any phone, so an id made of digits wins over
  // another account's equal phone number.
  for (const auto& a : accounts_)
    if ((!a.id.empty() && EqualsNoCase(a.id, input)) || (!a.email.empty() && EqualsNoCase(a.email, input)))
      return a;
  std::string digits = Digits(input);
  // Only digits and common phone punctuation count as a number; otherwise "room 12" would match a
  // phone "12" by its digits.
  bool phoneLike = !digits.empty() && input.find_first_not_of("0123456789+- ()") == std::string::npos;
  for (const auto& a : accounts_)
    if (phoneLike && !a.phone.empty() && Digits(a.phone) == digits &&
        (country.empty() || a.country.empty() || Digits(country) == Digits(a.country)))
      return a;
  return std::nullopt;
}

std::optional<Account> AuthStore::ByUserIdNo(const std::string& userIdNo) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& a : accounts_)
    if (a.userIdNo == userIdNo) return a;
  return std::nullopt;
}

json AuthStore::Verify(const std::string& input, const std::string& country) {
  json out = {{"isValid", false},     {"isSSODomain", false}, {"isMailDomain", false},
              {"isUsingExternalBrowser", false}, {"isFidoEnabled", false}, {"idcLocation", ""}, {"userId", ""}};
  std::optional<Account> account = FindLogin(input, country);
  // An account found although neither its id nor its email equals the input must have matched by
  // phone.
  bool byPhone = account && !EqualsNoCase(account->id, Trim(input)) && !EqualsNoCase(account->email, Trim(input));
  std::string kind;
  if (account) {
    kind = account->domainKind;
  } else {
    // A domain, or an address of a domain some account belongs to.
    std::string domain = DomainOf(Trim(input));
    std::lock_guard<std::mutex> lock(mu_);
    // The first account in the domain decides the kind for the whole domain, so accounts sharing a
    // domain should be seeded alike.
    for (const auto& a : accounts_)
      if (!a.email.empty() && DomainOf(a.email) == domain && !domain.empty()) {
        kind = a.domainKind;
        break;
      }
  }
  // An input that matches nothing gets the same set of fields, all false or empty.
  if (kind.empty()) return out;
  // GetSettings locks the mutex itself; the lock for the scan above ended with its block.
  out["idcLocation"] = GetSettings().region;
  if (account) out["userId"] = account->LoginName();
  if (byPhone) {
    out["isValid"] = true;
    out["phoneLoginResource"] = {{"code", "0000"}, {"data", account->LoginName()}, {"message", "OK"}};
  } else if (kind == "normal") {
    out["isValid"] = true;
  } else if (kind == "sso") {
    out["isValid"] = true;
    out["isSSODomain"] = true;
    out["isUsingExternalBrowser"] = true;
  } else {
    // For a mail domain isValid stays false; only this flag marks it.
    out["isMailDomain"] = true;
  }
  return out;
}

json AuthStore::Departments() {
  std::lock_guard<std::mutex> lock(mu_);
  return departments_;
}

// Reads settings_ without locking, so the caller must hold the mutex. The lifetime is turned into
// milliseconds: 1800 seconds give now + 1800000.
Session AuthStore::MakeSession(int64_t now) {
  Session s;
  s.token = RandomHex(16);
  s.check = RandomHex(8);
  s.kelmoSes = RandomHex(8);
  s.expiresAtMs = now + settings_.sessionSeconds * 1000;
  return s;
}

Session AuthStore::NewSession(const Account& account) {
  std::lock_guard<std::mutex> lock(mu_);
  Session s = MakeSession(RealNowMillis());
  s.userIdNo = account.userIdNo;
  s.domainId = account.domainId;
  s.email = account.LoginName();
  sessions_[s.token] = s;
  return s;
}

Session AuthStore::NewGuestSession(const std::string& domainId, const std::string& resourceId) {
  std::lock_guard<std::mutex> lock(mu_);
  Session s = MakeSession(RealNowMillis());
  // The prefix marks the id as a guest's; such a session carries no email.
  s.userIdNo = "guest-" + resourceId;
  s.domainId = domainId;
  s.guest = true;
  sessions_[s.token] = s;
  return s;
}

// Rounds down to whole seconds and stops at 0: 1999 ms left give 1, and a session that ended 5 s
// ago gives 0.
int64_t AuthStore::Remain(const Session& s, int64_t now) const { return std::max<int64_t>(0, (s.expiresAtMs - now) / 1000); }

// For an expired session the outputs are filled as well; for None they stay untouched, so callers
// should initialise them.
SessionState AuthStore::Lookup(const std::string& token, Session* out, int64_t* remainSeconds) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(token);
  if (token.empty() || it == sessions_.end()) return SessionState::None;
  int64_t now = RealNowMillis();
  if (out) *out = it->second;
  if (remainSeconds) *remainSeconds = Remain(it->second, now);
  // A session that ends exactly now is expired, in line with the test in Extend.
  return it->second.expiresAtMs > now ? SessionState::Live : SessionState::Expired;
}

bool AuthStore::Extend(const std::string& token, int64_t& remainSeconds) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(token);
  int64_t now = RealNowMillis();
  if (token.empty() || it == sessions_.end() || it->second.expiresAtMs <= now) return false;
  // Starts a full period from now instead of adding to the rest: with sessionSeconds 600, a
  // session with 50 s left gets 600, not 650. An expired session cannot be revived this way.
  it->second.expiresAtMs = now + settings_.sessionSeconds * 1000;
  remainSeconds = settings_.sessionSeconds;
  return true;
}

bool AuthStore::End(const std::string& token) {
  std::lock_guard<std::mutex> lock(mu_);
  return !token.empty() && sessions_.erase(token) > 0;
}

json AuthStore::ListSessions() {
  std::lock_guard<std::mutex> lock(mu_);
  int64_t now = RealNowMillis();
  json out = json::array();
  for (const auto& [token, s] : sessions_)
    out.push_back({{"token", token}, {"check", s.check}, {"kelmoSes", s.kelmoSes}, {"userIdNo", s.userIdNo},
                   {"domainId", s.domainId}, {"email", s.email}, {"guest", s.guest},
                   {"remainSeconds", Remain(s, now)}, {"expired", s.expiresAtMs <= now}});
  return out;
}

// An empty token addresses every session at once. If both are given, expire wins over
// remainSeconds.
bool AuthStore::ChangeSessions(const json& body, std::string& error) {
  std::string token = body.value("token", "");
  bool expire = body.value("expire", false);
  if (!expire && !(body.contains("remainSeconds") && body["remainSeconds"].is_number_integer())) {
    error = "give expire or an integer remainSeconds";
    return false;
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (!token.empty() && !sessions_.count(token)) {
    error = "no such session";
    return false;
  }
  int64_t now = RealNowMillis();
  for (auto& [t, s] : sessions_) {
    if (!token.empty() && t != token) continue;
    // One millisecond in the past is enough for Lookup to report expired at once; a zero or
    // negative remainSeconds has the same effect.
    s.expiresAtMs = expire ? now - 1 : now + body["remainSeconds"].get<int64_t>() * 1000;
  }
  return true;
}

// The kind is stored with the data, so a ticket issued for one purpose cannot be redeemed for
// another.
std::string AuthStore::IssueTicket(const std::string& kind, const json& data) {
  std::string value = RandomHex(16);
  std::lock_guard<std::mutex> lock(mu_);
  tickets_[value] = {kind, data};
  return value;
}

std::optional<json> AuthStore::TakeTicket(const std::string& kind, const std::string& value) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = tickets_.find(value);
  // A ticket asked for under the wrong kind stays valid; one that matches is erased below and so
  // works only once.
  if (it == tickets_.end() || it->second.first != kind) return std::nullopt;
  json data = it->second.second;
  tickets_.erase(it);
  return data;
}

// The caller presents the Base64 of an HMAC over the ticket's value, not the value itself. As that
// cannot be reversed, the HMAC of each "sso" ticket is computed under ssoKey until one matches; 32
// bytes is the size of an HMAC-SHA256.
std::optional<json> AuthStore::TakeSignedSsoKey(const std::string& signedKey) {
  std::string digest;
  if (signedKey.empty() || !Base64Decode(signedKey, digest) || digest.size() != 32) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = tickets_.begin(); it != tickets_.end(); ++it) {
    if (it->second.first != "sso" || HmacSha256(settings_.ssoKey, it->first) != digest) continue;
    json data = it->second.second;
    // Erasing invalidates the iterator, so the data is copied before and the loop is left right
    // after.
    tickets_.erase(it);
    return data;
  }
  return std::nullopt;
}

json AuthStore::PublicKey() {
  std::lock_guard<std::mutex> lock(mu_);
  return {{"key_id", keyId_}, {"public_key", Base64Padded(key_->PublicKeyDer())}};
}

AuthStore::Wrap AuthStore::WrapDeviceKey(const std::string& keyId, const std::string& clientKeyDer,
                                         std::string& wrapped) {
  // Shares ownership of the pair, so a RotateKey running meanwhile cannot free it, and the
  // derivation can run without holding the lock.
  std::shared_ptr<EcKeyPair> key;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (keyId != keyId_)
      return std::count(retiredKeyIds_.begin(), retiredKeyIds_.end(), keyId) ? Wrap::Expired : Wrap::UnknownKeyId;
    key = key_;
  }
  std::string secret;
  if (!key->SharedSecret(clientKeyDer, secret)) return Wrap::BadClientKey;
  // The 32-byte wrapping key selects AES-256 in GcmSeal, while the device key itself is 16 bytes
  // long.
  std::string kek = HkdfSha256(secret, "ECDH-KEK", 32);
  std::string deviceKey = RandomBytes(16), iv = RandomBytes(12);
  // The layout is IV, ciphertext, tag: 12 + 16 + 16 = 44 bytes, or 60 Base64 characters.
  wrapped = Base64Padded(iv + GcmSeal(kek, iv, deviceKey));
  std::lock_guard<std::mutex> lock(mu_);
  // Kept in order of issue, newest at the back, and only once wrapping has succeeded.
  deviceKeys_.push_back(deviceKey);
  if (deviceKeys_.size() > kKeptDeviceKeys) deviceKeys_.pop_front();
  return Wrap::Ok;
}

// The pair is generated before locking, to keep the lock short. Only the old id is remembered; the
// old pair goes away when its last user drops it.
std::string AuthStore::RotateKey() {
  auto key = std::make_shared<EcKeyPair>();
  std::lock_guard<std::mutex> lock(mu_);
  if (!keyId_.empty()) retiredKeyIds_.push_back(keyId_);
  // The serial keeps ids distinct even if the random parts should coincide.
  keyId_ = "key-" + std::to_string(++keySerial_) + "-" + RandomHex(4);
  key_ = std::move(key);
  return keyId_;
}

bool AuthStore::DecryptDeviceId(const std::string& base64, std::string& plain) {
  std::string raw;
  // 12 bytes of IV and 16 of tag are the least that can be split, so shorter input is refused
  // here.
  if (!Base64Decode(base64, raw) || raw.size() < 12 + 16) return false;
  std::string iv = raw.substr(0, 12), sealed = raw.substr(12);
  for (char c : iv)
    if (std::string(kIvAlphabet).find(c) == std::string::npos || c == '\0') return false;
  std::lock_guard<std::mutex> lock(mu_);
  // Tries the newest key first. The GCM tag shows whether a key is the right one, so the input
  // need not name it.
  for (auto it = deviceKeys_.rbegin(); it != deviceKeys_.rend(); ++it)
    if (GcmOpen(*it, iv, sealed, plain)) return true;
  return false;
}

void AuthStore::SetForcedRefresh(std::optional<ForcedRefresh> forced) {
  std::lock_guard<std::mutex> lock(mu_);
  forced_ = std::move(forced);
}

std::optional<ForcedRefresh> AuthStore::TakeForcedRefresh() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!forced_ || forced_->times == 0) return std::nullopt;
  ForcedRefresh f = *forced_;
  // The copy is taken before counting down. With times 2, the first call leaves 1, the second
  // clears the reply and the third finds none; a negative count is left alone and has no end.
  if (forced_->times > 0 && --forced_->times == 0) forced_.reset();
  return f;
}

void AuthStore::AddRecord(const std::string& kind, json record) {
  // Overwrites a "time" the record may already have.
  record["time"] = RealNowMillis();
  std::lock_guard<std::mutex> lock(mu_);
  records_[kind].push_back(std::move(record));
}

json AuthStore::Records(const std::string& kind) {
  std::lock_guard<std::mutex> lock(mu_);
  // Uses find because operator[] would add an empty entry; an unknown kind reads as an empty array
  // rather than null.
  auto it = records_.find(kind);
  return it == records_.end() ? json::array() : json(it->second);
}

}  // namespace ts::auth
