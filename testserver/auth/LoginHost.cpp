// The login host's account API: domain checks, service permission, the
// connection-service list and the device-key exchange.
#include "testserver/auth/Exchange.h"

#include "testserver/Util.h"

namespace ts::auth {

namespace {

bool StartsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
bool EndsWith(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// The part of path between prefix and suffix, or empty.
std::string Between(const std::string& path, const std::string& prefix, const std::string& suffix) {
  // The length test rejects an empty middle and also a prefix and suffix that share a slash:
  // "/authapi/v2/domains/verify" passes both comparisons, but its 26 characters are fewer than the
  // 27 the two parts need.
  if (!StartsWith(path, prefix) || !EndsWith(path, suffix) || path.size() <= prefix.size() + suffix.size()) return "";
  return path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
}

void Verify(Exchange& x, const std::string& input) {
  if (!x.query.Has("deviceId") || !x.query.Has("language"))
    return x.Error(400, "INVALID_PARAMETER", "deviceId and language are required");
  x.Json(200, x.store.Verify(input, x.query.Text("countryCode")));
}

void ServiceAuth(Exchange& x, const std::string& domainId) {
  std::string userIdNo = x.query.Text("userIdNo");
  if (userIdNo.empty()) return x.Error(400, "INVALID_PARAMETER", "userIdNo is required");
  auto account = x.store.ByUserIdNo(userIdNo);
  // A user of another domain gets the same 404 as an unknown one, so the reply does not tell which
  // it was.
  if (!account || account->domainId != domainId) return x.Error(404, "NOT_FOUND", "No such user in this domain");
  x.Json(200, {{"subServices", account->subServices}});
}

void EncryptKey(Exchange& x) {
  if (x.query.Text("usage") != "device-id" || x.query.Text("encryption_type") != "two-way")
    return x.Error(400, "INVALID_PARAMETER", "usage must be device-id and encryption_type two-way");
  std::string der;
  // Text that decodes to no bytes is refused here, so WrapDeviceKey is called only with a
  // non-empty key.
  if (!x.query.Has("key_id") || !Base64Decode(x.query.Id("client_public_key"), der) || der.empty())
    return x.Error(400, "INVALID_PARAMETER", "key_id and a Base64 client_public_key are required");
  std::string wrapped;
  // An expired key id is not treated as a bad request: the client gets 200 with an empty key and
  // expired set, and can tell that it needs a newer public key. An unknown id gives 400. Each case
  // returns, so exactly one reply goes out.
  switch (x.store.WrapDeviceKey(x.query.Id("key_id"), der, wrapped)) {
    case AuthStore::Wrap::Ok: return x.Json(200, {{"key", wrapped}, {"expired", false}});
    case AuthStore::Wrap::Expired: return x.Json(200, {{"key", ""}, {"expired", true}});
    case AuthStore::Wrap::UnknownKeyId: return x.Error(400, "INVALID_PARAMETER", "Unknown key_id");
    case AuthStore::Wrap::BadClientKey:
      return x.Error(400, "INVALID_PARAMETER", "client_public_key is not a P-256 SubjectPublicKeyInfo");
  }
}

}  // namespace

void ServeLoginHost(Exchange& x) {
  const std::string& p = x.path;
  if (x.method != "GET") {
    x.Drain();
    return x.Error(405, "METHOD_NOT_ALLOWED", "The login host's API takes GET");
  }
  std::string account = Between(p, "/authapi/v2/domains/", "/verify");
  if (!account.empty()) return Verify(x, account);
  std::string domainId = Between(p, "/admin/v1.0/domains/", "/service-auth");
  if (!domainId.empty()) return ServiceAuth(x, domainId);
  if (p == "/admin/v1.0/external-connection/services") {
    // Only this route asks for the consumer header, and its value must match exactly, including
    // case.
    if (x.Header("x-saasgw-consumer-id") != "LoginBaseModel")
      return x.Error(400, "INVALID_PARAMETER", "x-saasgw-consumer-id is missing or wrong");
    return x.Json(200, {{"services", x.store.Departments()}});
  }
  if (p == "/authapi/api/v1/crypto/public-key") return x.Json(200, x.store.PublicKey());
  if (p == "/authapi/api/v2/encrypt-key") return EncryptKey(x);
  x.Error(404, "NOT_FOUND", "No such API: " + x.method + " " + x.rawPath);
}

}  // namespace ts::auth
