// The device-key exchange with the login host, the encrypted device id, and
// the access log that carries it.
#include <exception>

#include "loginsdk/ClientRecord.h"
#include "loginsdk/DeviceIdentity.h"
#include "Platform/Sync/Wait.h"
#include "loginsdk/HTTPConnection.h"
#include "webview/JsonText.h"
#include "loginsdk/KeyExchange.h"
#include "loginsdk/LoginApiClient.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/TextUtil.h"
#include "loginsdk/UtilFormat.h"

namespace LoginSDK {

using HTTPClient::HTTPConnection;
using HTTPClient::HTTPResponse;

// Fetches the server's current public key and its id. Both outputs are written only after the
// whole response has been checked, so on false the strings that the caller cleared are still
// empty.
bool LoginApiClient::GetPublickeyFromServer(HTTPConnection& connection, std::string& keyId, std::string& publicKey) {
  const std::string path = "authapi/api/v1/crypto/public-key";
  connection.AddHeader("Content-Type", "application/json");
  HTTPResponse r = connection.Get(path);
  if (!JudgeTransport(r.code, 2, "_GetPublickeyFromServer")) return false;
  // Only the first response goes through JudgeTransport; a repeat that ends in code 7 is caught by
  // the status test below.
  r = RetryOn28Or500(
      r, [&] { return connection.Get(path); },
      FormatA("Retry _GetPublickeyFromServer because error code(%d) ", r.code),
      "_GetPublickeyFromServer succeed after retry!", "_GetPublickeyFromServer fail after retry!", 200);
  if (r.code != 200) {
    PostNotice(2, 0, FormatA("_GetPublickeyFromServer Failed [%s(%d)]", r.body.c_str(), r.code));
    return false;
  }
  Json::Value root;
  if (!ParseJson(r.body, root) || !root.isObject()) {
    PostNotice(2, 9, FormatA("_GetPublickeyFromServer response phrase Failed [%s(%d)]", r.body.c_str(), r.code));
    return false;
  }
  // A missing member reads as null and fails here too. The type test also stops a numeric key_id,
  // which asString would silently convert to text.
  if (!root["key_id"].isString() || !root["public_key"].isString()) {
    PostNotice(2, 9, FormatA("_GetPublickeyFromServer response not have key [%s(%d)]", r.body.c_str(), r.code));
    return false;
  }
  keyId = root["key_id"].asString();
  publicKey = root["public_key"].asString();
  return true;
}

// Asks for a key wrapped for clientPublicKey. Returns 0 with key set, 1 for a transport failure, 2
// for a bad status or response and 4 for an expired key; GetEncryptKeyFromServerV2 starts over on
// 2 and 4 but gives up on 1.
int LoginApiClient::GetCipherDataFromServer(HTTPConnection& connection, const std::string& keyId,
                                            const std::string& clientPublicKey, std::string& key) {
  // Both values are encoded because a "+" or "&" inside them would change the meaning of the
  // query.
  const std::string path = "authapi/api/v2/encrypt-key?usage=device-id&encryption_type=two-way&key_id=" +
                           UrlEncodeBytes(keyId) + "&client_public_key=" + UrlEncodeBytes(clientPublicKey);
  connection.AddHeader("Content-Type", "application/json");
  HTTPResponse r = connection.Get(path);
  if (!JudgeTransport(r.code, 2, "_GetCipherDataFromServer")) return 1;
  r = RetryOn28Or500(
      r, [&] { return connection.Get(path); },
      FormatA("Retry _GetCipherDataFromServer because error code(%d) ", r.code),
      "_GetCipherDataFromServer succeed after retry!", "_GetCipherDataFromServer fail after retry!", 200);
  if (r.code != 200) {
    PostNotice(2, 0, FormatA("_GetCipherDataFromServer Failed [%s(%d)]", r.body.c_str(), r.code));
    return 2;
  }
  Json::Value root;
  if (!ParseJson(r.body, root) || !root.isObject()) {
    PostNotice(2, 9, FormatA("_GetCipherDataFromServer response phrase Failed [%s(%d)]", r.body.c_str(), r.code));
    return 2;
  }
  if (!root.isMember("key") || !root.isMember("expired")) {
    PostNotice(2, 9, FormatA("_GetCipherDataFromServer response not have key [%s(%d)]", r.body.c_str(), r.code));
    return 2;
  }
  // The member must be present, but only the JSON value true counts as expired.
  if (root["expired"].isBool() && root["expired"].asBool()) return 4;
  key = JsonMemberText(root, "key");
  return 0;
}

int LoginApiClient::GetEncryptKeyFromServerV2(std::string& wrappedKey, std::string& serverPublicKey,
                                              const std::string& clientPublicKey) {
  SdkConfiguration& config = SdkConfiguration::GetInstance();
  auto connection = OpenConnection(config.GetLoginHost());
  if (!connection) {
    PostNotice(2, 5, std::string("Get Encrpt Key meet net error"));
    return 1;
  }
  std::string keyId, publicKey;
  // Both strings are emptied when there is no cached pair, since the loop fetches a new one only
  // if both are empty.
  if (!config.GetKeyCache(keyId, publicKey)) keyId.clear(), publicKey.clear();
  // At most three rounds. If a cached pair brings result 4 in round 0, the pair is cleared, round
  // 1 fetches a new one, and a result of 0 caches it and returns. Three results of 2 or 4 end in
  // 2.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (keyId.empty() && publicKey.empty() && !GetPublickeyFromServer(*connection, keyId, publicKey)) return 3;
    // Set in every round, because the caller derives the unwrapping secret from it and it must
    // belong to the same round as the wrapped key.
    serverPublicKey = publicKey;
    std::string key;
    const int result = GetCipherDataFromServer(*connection, keyId, clientPublicKey, key);
    if (result == 0) {
      // The pair is cached only after the server has issued a key for it, so a refused pair is not
      // stored here.
      config.SetKeyCache(keyId, publicKey);
      wrappedKey = key;
      return 0;
    }
    if (result != 2 && result != 4) return result;
    keyId.clear();
    publicKey.clear();
    PostNotice(2, 9,
               FormatA("_GetCipherDataFromServer response error [%d] will retry get public key,retry(%d)", result,
                       attempt));
  }
  return 2;
}

bool LoginApiClient::GenerateEncryptDeviceID(const std::vector<unsigned char>& key, std::string& encrypted) {
  // AES-128: the service issues 16-byte keys; any other length is refused.
  if (key.size() != 16) return false;
  try {
    // Every call draws a new IV, because repeating one under the same AES-GCM key breaks the
    // encryption.
    const std::string ivText = MakeRandomToken(12);
    const Bytes iv(ivText.begin(), ivText.end());
    const std::string plain = Utf16ToUtf8(SdkConfiguration::GetInstance().GetDeviceId());
    Bytes ciphertext, tag;
    if (!AesGcmEncrypt(Bytes(plain.begin(), plain.end()), key, iv, Bytes(), ciphertext, tag)) return false;
    // The order IV, ciphertext, tag is what a reader needs to split the value again. A 12-byte IV,
    // 36 bytes of ciphertext and a 16-byte tag make 64 bytes, or 88 Base64 characters.
    Bytes joined = iv;
    joined.insert(joined.end(), ciphertext.begin(), ciphertext.end());
    joined.insert(joined.end(), tag.begin(), tag.end());
    encrypted = Base64Encode(joined);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool LoginApiClient::GetEncryptDeviceID(std::string& deviceId, std::string& error) {
  SdkConfiguration& config = SdkConfiguration::GetInstance();
  const std::string cached = config.GetEncryptedDeviceId();
  // A stored id skips the key exchange and all network traffic.
  if (!cached.empty()) {
    deviceId = cached;
    return true;
  }
  deviceId.clear();
  try {
    // The key pair is new for each exchange and lives only in this call; just its public half is
    // sent.
    const EvpKey own = GenerateEcKeyPair();
    std::string wrapped, serverPublicKey;
    if (GetEncryptKeyFromServerV2(wrapped, serverPublicKey, EncodePublicKey(own.get())) != 0) {
      error = "Failed to GetEncryptKeyFromServerV2.";
      return false;
    }
    const EvpKey peer = ParsePublicKey(serverPublicKey);
    // Our private key and the server's public key give a shared secret, the secret gives the
    // key-encryption key, and that unwraps the AES key. It works only with the same pair whose
    // public half was sent above.
    const Bytes key = UnwrapKey(wrapped, DeriveKeyEncryptionKey(DeriveSharedSecret(own.get(), peer.get())));
    std::string encrypted;
    if (!GenerateEncryptDeviceID(key, encrypted)) {
      error = "Failed to GenerateEncryptDeviceID.";
      return false;
    }
    // Stored only after every step has succeeded, so a failed exchange leaves the configuration's
    // id as it was.
    config.SetEncryptedDeviceId(encrypted);
    deviceId = encrypted;
    return true;
  } catch (const std::exception& e) {
    // An exception from the key or crypto steps ends here as text, so callers see only false and
    // error.
    error = e.what();
    return false;
  }
}

int LoginApiClient::SendAceesLogInfo(const std::u16string& cookie) {
  SdkConfiguration& config = SdkConfiguration::GetInstance();
  std::string deviceId, error;
  if (!GetEncryptDeviceID(deviceId, error) || deviceId.empty()) {
    // The key cache is dropped between the two tries so that the second does not start from the
    // same cached pair, which could fail in the same way.
    config.ClearKeyCache();
    if (!GetEncryptDeviceID(deviceId, error) || deviceId.empty()) {
      PostNotice(2, 0, FormatA("Generate DeviceID is empty, can not send AccessLog info,Error:%s", error.c_str()));
      return 3;
    }
  }
  auto connection = OpenConnection(config.GetAuthHost());
  if (!connection) {
    PostNotice(2, 5, std::string("send access log meet net error"));
    return 1;
  }
  const LoginParameters p = config.Snapshot();
  Json::Value body = ClientRecordBody(Utf16ToUtf8(p.ServiceCode));
  body["deviceId"] = deviceId;
  // Written once, so a retry sends the same text and the notice for status 400 shows exactly what
  // was sent.
  const std::string requestBody = WriteCompactJson(body);
  PrepareRecordPost(*connection, cookie);
  const std::string path = "v3/users/" + Utf16ToUtf8(UrlEncode(p.userIdNo)) + "/access-log/app";
  HTTPResponse r = connection->Post(path, requestBody);
  if (!JudgeTransport(r.code, 2, "SendAceesLogInfo")) return 1;
  r = RetryOn28Or500(
      r, [&] { return connection->Post(path, requestBody); },
      FormatA("Retry send Acees Log info because error code(%d) ", r.code), "send access info succeed after retry!",
      "send access info fail after retry!", 204);
  // 204 is the only success; a 200 would fall to the default and return 2.
  switch (r.code) {
    case 204:
      PostNotice(1, 0, std::string("Access API Send Succeed!"));
      return 0;
    case 400:
      // Status 400 also drops the key cache, so a later exchange does not begin with the pair used
      // so far.
      config.ClearKeyCache();
      PostNotice(2, 0, FormatA("AceesLog API meet invalid parameter[%s]", requestBody.c_str()));
      return 5;
    case 401:
      PostNotice(2, 0, FormatA("AceesLog API meet auth fail [%s]", r.body.c_str()));
      return 4;
    default:
      PostNotice(2, 0, FormatA("AceesLog API Failed [%s(%d)]", r.body.c_str(), r.code));
      return 2;
  }
}

}  // namespace LoginSDK
