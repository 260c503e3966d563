/*
 * Wraps the OpenSSL primitives of the device-key exchange: P-256 key agreement, HKDF and HMAC over
 * SHA-256, and AES-GCM. The secret from SharedSecret goes through HkdfSha256 to become a wrapping
 * key, under which GcmSeal encrypts; GcmOpen reverses a seal made with the same key and IV.
 * Strings carry raw bytes, zeros included. A bad peer key or sealed text is answered with false,
 * while failures of the service's own operations throw std::runtime_error.
 */
#include "testserver/auth/AuthCrypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace ts::auth {

namespace {

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// One overload per OpenSSL type lets the Owned alias serve all three. unique_ptr skips the deleter
// for null, so a failed allocation needs no path of its own.
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
template <class T>
using Owned = std::unique_ptr<T, CtxFree>;

// Null for key lengths other than 16 and 32 bytes; both callers test for it before they initialise
// a context.
const EVP_CIPHER* GcmCipher(size_t keyLength) {
  return keyLength == 16 ? EVP_aes_128_gcm() : keyLength == 32 ? EVP_aes_256_gcm() : nullptr;
}

}  // namespace

EcKeyPair::EcKeyPair() {
  key_ = EVP_EC_gen("P-256");
  if (!key_) throw std::runtime_error("cannot make a P-256 key");
}

EcKeyPair::~EcKeyPair() { EVP_PKEY_free(key_); }

std::string EcKeyPair::PublicKeyDer() const {
  // The first i2d_PUBKEY call only measures, the second one writes.
  int len = i2d_PUBKEY(key_, nullptr);
  if (len <= 0) throw std::runtime_error("cannot encode the public key");
  std::string out(size_t(len), '\0');
  // i2d_PUBKEY advances the pointer it is given, so it gets a separate one.
  unsigned char* p = reinterpret_cast<unsigned char*>(out.data());
  i2d_PUBKEY(key_, &p);
  return out;
}

bool EcKeyPair::SharedSecret(const std::string& peerDer, std::string& secret) const {
  const unsigned char* p = Bytes(peerDer);
  Owned<EVP_PKEY> peer(d2i_PUBKEY(nullptr, &p, long(peerDer.size())));
  // d2i_PUBKEY moves p past what it parsed. If p is not at the end, bytes follow the key, and the
  // input is refused.
  if (!peer || p != Bytes(peerDer) + peerDer.size() || !EVP_PKEY_is_a(peer.get(), "EC")) return false;
  char curve[64] = {};
  size_t curveLen = 0;
  // prime256v1 is OpenSSL's name for P-256; keys on other curves are refused before any
  // derivation.
  if (!EVP_PKEY_get_utf8_string_param(peer.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, &curveLen) ||
      std::string(curve) != "prime256v1")
    return false;
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key_, nullptr));
  size_t len = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) <= 0 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &len) <= 0)
    return false;
  // The derive call above, without a buffer, only gave the size needed. The next one writes the
  // secret and sets len to the real length, to which the string is then cut.
  secret.assign(len, '\0');
  if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(secret.data()), &len) <= 0) return false;
  secret.resize(len);
  return true;
}

std::string HkdfSha256(const std::string& secret, const std::string& info, size_t length) {
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  std::string out(length, '\0');
  size_t len = length;
  // len goes in as the buffer size and comes back as the number of bytes written, so a result
  // shorter than asked for counts as a failure.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), Bytes(secret), int(secret.size())) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), Bytes(info), int(info.size())) <= 0 ||
      EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) <= 0 || len != length)
    throw std::runtime_error("HKDF failed");
  return out;
}

std::string HmacSha256(const std::string& key, const std::string& data) {
  // The buffer fits the largest digest OpenSSL has; len reports the 32 bytes that SHA-256 fills.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), int(key.size()), Bytes(data), data.size(), md, &len))
    throw std::runtime_error("HMAC failed");
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string GcmSeal(const std::string& key, const std::string& iv, const std::string& plain) {
  const EVP_CIPHER* cipher = GcmCipher(key.size());
  Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  // GCM ciphertext is as long as its plaintext, and the tag follows it: a 16-byte plaintext gives
  // 32 bytes.
  std::string out(plain.size() + 16, '\0');
  unsigned char* o = reinterpret_cast<unsigned char*>(out.data());
  int n = 0, m = 0;
  // The order matters: the cipher comes first, then the IV length, then key and IV, because
  // OpenSSL must know the length before it reads the IV. The tag can be fetched only after the
  // final step.
  if (!cipher || !ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(key), Bytes(iv)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), o, &n, Bytes(plain), int(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + n, &m) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, o + plain.size()) != 1)
    throw std::runtime_error("AES-GCM encryption failed");
  return out;
}

bool GcmOpen(const std::string& key, const std::string& iv, const std::string& sealed, std::string& plain) {
  const EVP_CIPHER* cipher = GcmCipher(key.size());
  // The size test must come before the subtraction below, which would wrap around for input
  // shorter than a tag.
  if (!cipher || sealed.size() < 16 || iv.empty()) return false;
  size_t textLen = sealed.size() - 16;
  std::string tag = sealed.substr(textLen);
  Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  plain.assign(textLen, '\0');
  unsigned char* o = reinterpret_cast<unsigned char*>(plain.data());
  int n = 0, m = 0;
  // The bytes that DecryptUpdate writes are unverified; DecryptFinal compares the tag, which
  // therefore has to be set before it.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(key), Bytes(iv)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), o, &n, Bytes(sealed), int(textLen)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), o + n, &m) == 1;
  // Text whose tag did not match is dropped, so the caller gets no unauthenticated plaintext.
  if (!ok) plain.clear();
  return ok;
}

}  // namespace ts::auth
