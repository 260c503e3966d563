/*
 * Gives the authentication tests a seeded server, request helpers that go through its host labels,
 * and the client half of the key exchange. A fixture seeds the server when it is built; SignIn
 * then posts the password form and turns the cookies of the reply into a header for later
 * requests. The crypto helpers work on raw byte strings and use Base64 only at the edges, where a
 * value enters or leaves a request. ClientKeyExchange yields the device key, and EncryptDeviceId
 * seals a device id under it.
 */
#include "AuthTestSupport.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/x509.h>
#include <strings.h>

namespace tstest {

// The test tables repeat these ids, domains and passwords literally, so a change here changes
// expected results there. Accounts differ on purpose: sam has an SSO domain, mo a mail-only one,
// U400 signs in by phone number, and cautious carries a confirm text. Only ann has a deviceId, the
// one the access-log test sends.
const char* kAuthSeed = R"({
  "accounts": [
    {"id": "ann", "email": "ann@corp.kelmo.test", "password": "pw-ann", "userIdNo": "U100", "domainId": "D1",
     "subServices": ["mail", "drive_client"], "deviceId": "DEVICE-ANN"},
    {"email": "sam@sso.example", "password": "pw-sam", "userIdNo": "U200", "domainId": "D2", "domainKind": "sso",
     "subServices": ["drive_client"]},
    {"email": "mo@mailonly.example", "password": "pw-mo", "userIdNo": "U300", "domainId": "D3", "domainKind": "mail"},
    {"phone": "010-1234-5678", "country": "82", "password": "pw-phone", "userIdNo": "U400", "domainId": "D1"},
    {"id": "cautious", "email": "cautious@corp.kelmo.test", "password": "pw-c", "userIdNo": "U500", "domainId": "D1",
     "confirm": "Another device is signed in. Continue?"}],
  "departments": [{"domainId": "D1", "mailDomain": "corp.kelmo.test", "serviceKey": "K1", "serviceName": "Corp"}]
})";

// The server is a member and so already constructed when this body runs; the seed goes in before a
// test can send its first request.
AuthFixture::AuthFixture() { Control("POST", "seed", json::parse(kAuthSeed)); }

HttpReply AuthFixture::Get(const std::string& label, const std::string& pathAndQuery, std::vector<std::string> headers) {
  HttpRequest req;
  req.url = server.AuthOrigin(label) + pathAndQuery;
  req.headers = std::move(headers);
  // The request log test compares this value exactly, so Get and Post have to send the same one.
  req.headers.push_back("User-Agent: KelmoDriveTest/1.0");
  return server.Raw(req);
}

HttpReply AuthFixture::Post(const std::string& label, const std::string& pathAndQuery, const std::string& body,
                            std::vector<std::string> headers) {
  HttpRequest req;
  req.method = "POST";
  req.url = server.AuthOrigin(label) + pathAndQuery;
  req.body = body;
  // Marks the body as present even when the string is empty.
  req.hasBody = true;
  req.headers = std::move(headers);
  req.headers.push_back("User-Agent: KelmoDriveTest/1.0");
  return server.Raw(req);
}

std::string AuthFixture::SignIn(const std::string& loginParam, const std::string& password) {
  HttpReply r = Post("auth", "/login/device/application",
                     "loginParam=" + PercentEncode(loginParam) + "&password=" + PercentEncode(password),
                     {"Content-Type: application/x-www-form-urlencoded"});
  // EXPECT is used because ASSERT needs a function returning void. After a failed sign-in the
  // function still returns, with whatever cookies the reply held.
  EXPECT_EQ(r.status, 302) << r.body;
  return "Cookie: " + CookieHeader(SetCookies(r));
}

// Splits at the first = and the first semicolon. For "sid=abc; Path=/" these are at 3 and 7, so
// the value is substr(4, 3), "abc", and the attribute text is "; Path=/" with its leading
// semicolon. A later cookie of the same name replaces the earlier one.
std::map<std::string, std::string> SetCookies(const HttpReply& r, std::map<std::string, std::string>* attributes) {
  std::map<std::string, std::string> out;
  for (const auto& [header, text] : r.headerLines) {
    // Header names are case-insensitive in HTTP, so the spelling the server chose must not matter.
    if (strcasecmp(header.c_str(), "Set-Cookie") != 0) continue;
    size_t eq = text.find('='), semi = text.find(';');
    std::string name = text.substr(0, eq);
    out[name] = text.substr(eq + 1, semi == std::string::npos ? std::string::npos : semi - eq - 1);
    if (attributes) (*attributes)[name] = semi == std::string::npos ? "" : text.substr(semi);
  }
  return out;
}

std::string CookieHeader(const std::map<std::string, std::string>& cookies) {
  std::string out;
  // The map puts the cookies in name order, not in the order they were set, giving for example
  // "a=1; b=2".
  for (const auto& [name, value] : cookies) out += (out.empty() ? "" : "; ") + name + "=" + value;
  return out;
}

// Walks the text after the question mark from one & to the next; "?code=x&state=a%20b" gives code
// "x" and state "a b". A part without = is skipped, a repeated name keeps its last value, and a
// plus stays a plus, since curl decodes percent sequences only. Names are taken undecoded.
std::map<std::string, std::string> QueryOf(const std::string& url) {
  std::map<std::string, std::string> out;
  size_t q = url.find('?');
  if (q == std::string::npos) return out;
  std::string query = url.substr(q + 1);
  size_t start = 0;
  while (start < query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    size_t eq = pair.find('=');
    if (eq != std::string::npos) {
      int len = 0;
      std::string value = pair.substr(eq + 1);
      char* decoded = curl_easy_unescape(nullptr, value.c_str(), int(value.size()), &len);
      // Built with the reported length because a decoded value may contain a zero byte. The buffer
      // belongs to curl, hence curl_free after the copy.
      out[pair.substr(0, eq)] = std::string(decoded, size_t(len));
      curl_free(decoded);
    }
    start = end + 1;
  }
  return out;
}

// EVP_DecodeBlock counts three bytes for each four characters, padding included, so the zero bytes
// standing for the = signs have to be cut off. A 91-byte public key arrives as 124 characters: the
// call returns 93, two = signs are counted, and 91 bytes remain. Text it cannot decode gives an
// empty string.
std::string Unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return "";
  size_t pad = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
  out.resize(size_t(n) - pad);
  return out;
}

// Returns the 32 raw bytes, not hex, so that the result can serve directly as the key of the next
// call in Unwrap.
std::string HmacSha256(const std::string& key, const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
       md, &len);
  return std::string(reinterpret_cast<char*>(md), len);
}

// Each object has its own fresh key pair, so a reply can be unwrapped only by the object whose
// public key was sent in the request.
ClientKeyExchange::ClientKeyExchange() : key_(EVP_EC_gen("P-256")) {}
ClientKeyExchange::~ClientKeyExchange() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string ClientKeyExchange::PublicKeyBase64() const {
  unsigned char* der = nullptr;
  // With a null pointer passed in, OpenSSL allocates the DER buffer itself; it has to be released
  // with OPENSSL_free once copied.
  int len = i2d_PUBKEY(static_cast<EVP_PKEY*>(key_), &der);
  std::string out(reinterpret_cast<char*>(der), size_t(len));
  OPENSSL_free(der);
  return Base64(out);
}

// Derives a shared secret from the own private and the service's public key, turns it into a
// 32-byte key by HKDF, and opens the wrapped blob with AES-256-GCM. Both arguments are Base64.
std::string ClientKeyExchange::Unwrap(const std::string& serverKey, const std::string& wrapped) const {
  std::string der = Unbase64(serverKey), blob = Unbase64(wrapped);
  // The decoder moves the pointer it is given past what it has read, so it gets a separate one.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  EVP_PKEY* peer = d2i_PUBKEY(nullptr, &p, long(der.size()));
  if (!peer || blob.size() < 28) return "";
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(key_), nullptr);
  size_t len = 0;
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_derive_set_peer(ctx, peer);
  // The first derive call, without a buffer, only reports the size needed; the second one fills
  // the secret.
  EVP_PKEY_derive(ctx, nullptr, &len);
  std::string secret(len, '\0');
  EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char*>(secret.data()), &len);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  // HKDF-SHA256 (RFC 5869) without salt, info "ECDH-KEK", 32 bytes: one block.
  std::string prk = HmacSha256(std::string(32, '\0'), secret);
  // The expand step of HKDF: the byte 1 after the info text is the block counter. One SHA-256
  // output is exactly the key length of AES-256, so there is no second block.
  std::string kek = HmacSha256(prk, std::string("ECDH-KEK") + char(1));
  // The blob is a 12-byte IV, the ciphertext and a 16-byte tag. For a 16-byte device key it has 44
  // bytes: text is substr(12, 16) and the tag starts at 28.
  std::string iv = blob.substr(0, 12), tag = blob.substr(blob.size() - 16), text = blob.substr(12, blob.size() - 28);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  std::string plain(text.size(), '\0');
  int n = 0, m = 0;
  // The order matters: the cipher is chosen first, then the IV length, and only then the key and
  // IV are set. The tag must be in place before the final call, which fails if it does not match;
  // plain already holds bytes by then, so it is returned only when the whole chain succeeded.
  bool ok = EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_DecryptInit_ex(c, nullptr, nullptr, reinterpret_cast<const unsigned char*>(kek.data()),
                               reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
            EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(plain.data()), &n,
                              reinterpret_cast<const unsigned char*>(text.data()), int(text.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(plain.data()) + n, &m) == 1;
  EVP_CIPHER_CTX_free(c);
  return ok ? plain : "";
}

// The key must hold 16 bytes, as the cipher reads that many from the pointer, whereas the IV
// length follows the argument. GCM adds no padding: a 12-byte IV and the 10 bytes of DEVICE-ANN
// make 38 bytes with the tag before Base64.
std::string EncryptDeviceId(const std::string& key, const std::string& iv, const std::string& plain) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  std::string out(plain.size(), '\0'), tag(16, '\0');
  int n = 0, m = 0;
  EVP_EncryptInit_ex(c, EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr);
  EVP_EncryptInit_ex(c, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()));
  EVP_EncryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
  // The tag exists only after the final call, so it is fetched last.
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
  EVP_CIPHER_CTX_free(c);
  return Base64(iv + out + tag);
}

}  // namespace tstest
