// The device-key exchange done with the test's own P-256 key, and the access
// log whose device id is encrypted with the key it yields.
#include "AuthTestSupport.h"

#include <gtest/gtest.h>

namespace tstest {
namespace {

// Base64 may contain +, / and =, and a bare + in a query can be read as a space, so the client key
// is percent-encoded.
std::string EncryptKeyPath(const std::string& keyId, const std::string& clientKey) {
  return "/authapi/api/v2/encrypt-key?usage=device-id&encryption_type=two-way&key_id=" + keyId +
         "&client_public_key=" + PercentEncode(clientKey);
}

// Runs the exchange as the client does; the unwrapped device key.
std::string DeviceKey(AuthFixture& f) {
  json pub = f.Get("login", "/authapi/api/v1/crypto/public-key", {"Content-Type: application/json"}).Json();
  // A new client for each call means a new key pair; the same object has to make the request and
  // unwrap its reply.
  ClientKeyExchange client;
  json reply = f.Get("login", EncryptKeyPath(pub["key_id"], client.PublicKeyBase64())).Json();
  // A reply object without a key member yields an empty string, which Unwrap turns into an empty
  // result, so callers notice a failed exchange by the size.
  return client.Unwrap(pub["public_key"], reply.value("key", ""));
}

// Follows one client through an exchange, a rotation and the time after it. The old key id then
// still gets a 200, but marked as expired, which tells the client to fetch the new public key; an
// id that was never issued is a 400, as the next test shows.
TEST(KeyExchange, TheClientsKeyUnwrapsTheDeviceKeyUntilTheServiceRotates) {
  AuthFixture f;
  HttpReply pubReply = f.Get("login", "/authapi/api/v1/crypto/public-key");
  ASSERT_EQ(pubReply.status, 200);
  json pub = pubReply.Json();
  std::string der = Unbase64(pub["public_key"]);
  EXPECT_EQ(der.size(), 91u);  // a P-256 SubjectPublicKeyInfo
  // Encoding the decoded bytes again gives the same text only if the service used the standard
  // alphabet and kept the padding.
  EXPECT_EQ(Base64(der), pub["public_key"]);  // standard Base64 with padding

  ClientKeyExchange client;
  HttpReply r = f.Get("login", EncryptKeyPath(pub["key_id"], client.PublicKeyBase64()));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["expired"], false);
  std::string key = client.Unwrap(pub["public_key"], r.Json()["key"]);
  // Sixteen bytes is the key length of AES-128, the cipher EncryptDeviceId uses with this key.
  EXPECT_EQ(key.size(), 16u);
  // Another exchange gives another device key.
  EXPECT_NE(DeviceKey(f), key);

  json rotated = f.Control("POST", "rotate-key");
  EXPECT_NE(rotated["key_id"], pub["key_id"]);
  HttpReply stale = f.Get("login", EncryptKeyPath(pub["key_id"], client.PublicKeyBase64()));
  ASSERT_EQ(stale.status, 200);
  EXPECT_EQ(stale.Json()["expired"], true);
  json fresh = f.Get("login", "/authapi/api/v1/crypto/public-key").Json();
  EXPECT_EQ(fresh["key_id"], rotated["key_id"]);
  EXPECT_NE(fresh["public_key"], pub["public_key"]);
  EXPECT_EQ(DeviceKey(f).size(), 16u);
}

// Each row spoils one part of an otherwise valid request, so the 400 can be traced to that part.
// "just some bytes" passes as Base64 and must fail later, when it is read as a public key.
TEST(KeyExchange, RefusesRequestsItCannotServe) {
  AuthFixture f;
  std::string keyId = f.Get("login", "/authapi/api/v1/crypto/public-key").Json()["key_id"];
  ClientKeyExchange client;
  std::string good = client.PublicKeyBase64();
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"unknown key id", EncryptKeyPath("key-0-never", good)},
      {"not Base64", EncryptKeyPath(keyId, "***")},
      {"not a public key", EncryptKeyPath(keyId, Base64("just some bytes"))},
      {"no usage", "/authapi/api/v2/encrypt-key?encryption_type=two-way&key_id=" + keyId +
                       "&client_public_key=" + PercentEncode(good)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f.Get("login", c.path).status, 400);
  }
}

// One session and one issued device key serve the whole table; the rows then vary the device id,
// the body, the cookie or the user in the path.
TEST(AccessLog, AcceptsOnlyTheSeededDeviceUnderAnIssuedKey) {
  AuthFixture f;
  std::string cookie = f.SignIn("ann", "pw-ann");
  std::string key = DeviceKey(f);
  ASSERT_EQ(key.size(), 16u);
  std::string good = EncryptDeviceId(key, "A1b2C3d4E5f6", "DEVICE-ANN");
  std::string tampered = Unbase64(good);
  // Bytes 0 to 11 are the IV, 12 to 21 the ciphertext of DEVICE-ANN and 22 to 37 the tag, so this
  // flips one bit of the third ciphertext byte and the tag no longer fits.
  tampered[14] ^= 1;
  auto body = [](const std::string& deviceId) {
    return json({{"appType", "drive_client"}, {"appVersion", "3.1.0"}, {"deviceId", deviceId},
                 {"modelName", "22631"}, {"os", "Windows"}, {"osVersion", "10.0.22631"}}).dump() + "\n";
  };
  json noVersion = json::parse(body(good));
  noVersion.erase("appVersion");
  const std::vector<std::string> jsonHeaders = {"Content-Type: application/json", "charsets: utf-8"};
  // Takes the headers by value, leaving the shared list unchanged. An empty cookie adds no header
  // at all, which makes the row without a session.
  auto with = [&](std::vector<std::string> h, const std::string& c) {
    if (!c.empty()) h.push_back(c);
    return h;
  };
  // The row with the ! in its IV is encrypted correctly, so only the check of the IV's characters
  // can refuse it. The two 401 rows carry the good device id, which leaves the session as the
  // cause: none in one, that of U100 for the log of U200 in the other.
  struct Case {
    const char* name;
    std::string user, body, cookie;
    int status;
  } cases[] = {
      {"the seeded device", "U100", body(good), cookie, 204},
      {"tampered", "U100", body(Base64(tampered)), cookie, 400},
      {"another device", "U100", body(EncryptDeviceId(key, "A1b2C3d4E5f6", "DEVICE-BOB")), cookie, 400},
      {"a key never issued", "U100", body(EncryptDeviceId(std::string(16, 'k'), "A1b2C3d4E5f6", "DEVICE-ANN")), cookie, 400},
      {"an IV outside the alphabet", "U100", body(EncryptDeviceId(key, "A1b2C3d4E5f!", "DEVICE-ANN")), cookie, 400},
      {"a member missing", "U100", noVersion.dump(), cookie, 400},
      {"no session", "U100", body(good), "", 401},
      {"another user's log", "U200", body(good), cookie, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply r = f.Post("auth", "/v3/users/" + c.user + "/access-log/app", c.body, with(jsonHeaders, c.cookie));
    EXPECT_EQ(r.status, c.status) << r.body;
  }
  json logs = f.Control("GET", "access-logs");
  // Eight posts leave one entry, so refused ones are not recorded. The device id is stored
  // decrypted.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["deviceId"], "DEVICE-ANN");
  EXPECT_EQ(logs[0]["userIdNo"], "U100");
  EXPECT_EQ(logs[0]["appVersion"], "3.1.0");
}

// Posts the full record, then the same record short of one member, then text that is not JSON.
TEST(Statistics, NeedEveryMember) {
  AuthFixture f;
  nlohmann::json full = {{"appType", "orbdrive"}, {"appVersion", "3.1.0"}, {"installedAppTypes", {"orbdrive"}},
                         {"machineId", "M1"}, {"modelName", "22631"}, {"os", "Windows"}, {"osVersion", "10.0"}};
  const std::string path = "/v2/statistics/app/history";
  EXPECT_EQ(f.Post("stats", path, full.dump(), {"Content-Type: application/json"}).status, 200);
  // Includes installedAppTypes because the handler checks it separately from the other members.
  for (const char* member : {"appType", "installedAppTypes", "machineId", "osVersion"}) {
    SCOPED_TRACE(member);
    // A fresh copy each round, so exactly one member is missing at a time.
    nlohmann::json partial = full;
    partial.erase(member);
    EXPECT_EQ(f.Post("stats", path, partial.dump(), {"Content-Type: application/json"}).status, 400);
  }
  EXPECT_EQ(f.Post("stats", path, "not json", {"Content-Type: application/json"}).status, 400);
  nlohmann::json seen = f.Control("GET", "statistics");
  // Of the six posts only the complete one may have been stored.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["machineId"], "M1");
}

}  // namespace
}  // namespace tstest
