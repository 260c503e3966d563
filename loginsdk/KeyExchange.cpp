/*
 * Carries a device-key exchange through OpenSSL's EVP calls. GenerateEcKeyPair and EncodePublicKey
 * make and export the own key, ParsePublicKey reads the peer's, and DeriveSharedSecret combines
 * the two. DeriveKeyEncryptionKey turns that secret into the key UnwrapKey needs; AesGcmEncrypt
 * then works with a 16-byte key. The functions share no state. A failed step throws through Fail,
 * except in AesGcmEncrypt, which answers false.
 */
#include "loginsdk/KeyExchange.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <climits>
#include <new>
#include <stdexcept>

#include "security/Base64.h"

namespace LoginSDK {
namespace {

[[noreturn]] void Fail(const char* what) { throw std::runtime_error(what); }

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

constexpr size_t kIvLength = 12;
constexpr size_t kTagLength = 16;

}  // namespace

void EvpPkeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

EvpKey GenerateEcKeyPair() {
  // Generation takes two contexts: the first produces a key object holding only the curve, and the
  // second, built from that object, generates the pair on it.
  PkeyCtx paramCtx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  if (!paramCtx || EVP_PKEY_paramgen_init(paramCtx.get()) <= 0) Fail("Param init failed");
  if (EVP_PKEY_CTX_set_ec_paramgen_curve_nid(paramCtx.get(), NID_X9_62_prime256v1) <= 0) Fail("Curve set failed");
  EVP_PKEY* params = nullptr;
  if (EVP_PKEY_paramgen(paramCtx.get(), &params) <= 0) Fail("Param gen failed");
  EvpKey paramKey(params);
  PkeyCtx keyCtx(EVP_PKEY_CTX_new(paramKey.get(), nullptr));
  if (!keyCtx || EVP_PKEY_keygen_init(keyCtx.get()) <= 0) Fail("Keygen init failed");
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen(keyCtx.get(), &key) <= 0) Fail("Keygen failed");
  return EvpKey(key);
}

std::string EncodePublicKey(EVP_PKEY* key) {
  const int length = i2d_PUBKEY(key, nullptr);
  if (length <= 0) Fail("Failed to get PUBKEY length");
  Bytes der(static_cast<size_t>(length));
  // i2d_PUBKEY moves the pointer it is given past the bytes it writes, so it gets a copy and der
  // keeps the start.
  unsigned char* p = der.data();
  if (i2d_PUBKEY(key, &p) != length) Fail("Failed to encode PUBKEY");
  return Base64Encode(der);
}

EvpKey ParsePublicKey(const std::string& text) {
  const Bytes der = Base64Decode(text);
  const unsigned char* p = der.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  if (key == nullptr) Fail("Failed to parse public key");
  return EvpKey(key);
}

Bytes DeriveSharedSecret(EVP_PKEY* ownKey, EVP_PKEY* peerKey) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(ownKey, nullptr));
  if (!ctx) Fail("Context alloc failed");
  if (EVP_PKEY_derive_init(ctx.get()) <= 0) Fail("Derive init failed");
  if (EVP_PKEY_derive_set_peer(ctx.get(), peerKey) <= 0) Fail("Peer set failed");
  size_t length = 0;
  if (EVP_PKEY_derive(ctx.get(), nullptr, &length) <= 0) Fail("Derive size failed");
  Bytes secret(length);
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) <= 0) Fail("Derive failed");
  secret.resize(length);
  return secret;
}

Bytes HmacSha256(const Bytes& key, const Bytes& data) {
  // An empty key is still a key: HKDF's extraction with no salt uses one.
  static const unsigned char kNoKey = 0;
  // data() of an empty vector may be null, so the static byte supplies an address; the size of 0
  // keeps it from being read.
  EVP_PKEY* rawKey = EVP_PKEY_new_raw_private_key_ex(nullptr, "HMAC", nullptr, key.empty() ? &kNoKey : key.data(),
                                                     key.size());
  if (rawKey == nullptr) Fail("EVP_PKEY_new_raw_private_key_ex failed");
  EvpKey pkey(rawKey);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) Fail("EVP_MD_CTX_new failed");
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) <= 0) Fail("DigestSignInit failed");
  if (!data.empty() && EVP_DigestSignUpdate(ctx.get(), data.data(), data.size()) <= 0)
    Fail("DigestSignUpdate failed");
  size_t length = 0;
  if (EVP_DigestSignFinal(ctx.get(), nullptr, &length) <= 0) Fail("DigestSignFinal (size) failed");
  Bytes mac(length);
  if (EVP_DigestSignFinal(ctx.get(), mac.data(), &length) <= 0) Fail("DigestSignFinal failed");
  mac.resize(length);
  return mac;
}

// Extracts a fixed-size key from the input, then expands it in 32-byte blocks. A length of 48
// takes two rounds, 64 bytes, of which 48 stay; a length of 0 gives an empty result. The counter
// is appended as one byte, so length must not exceed 255 blocks, 8160 bytes.
Bytes Hkdf(const Bytes& salt, const Bytes& inputKey, const Bytes& info, size_t length) {
  const Bytes prk = HmacSha256(salt, inputKey);
  Bytes out;
  Bytes block;
  for (unsigned counter = 1; out.size() < length; ++counter) {
    // Each block is the HMAC of the previous block, info and the counter; in round 1 block is
    // still empty, so the message is info followed by the byte 1.
    Bytes message = block;
    message.insert(message.end(), info.begin(), info.end());
    message.push_back(static_cast<unsigned char>(counter));
    block = HmacSha256(prk, message);
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(length);
  return out;
}

Bytes DeriveKeyEncryptionKey(const Bytes& sharedSecret) {
  const Bytes info = {'E', 'C', 'D', 'H', '-', 'K', 'E', 'K'};
  // 32 bytes is the size UnwrapKey insists on, reached in one expansion round. Changing info
  // changes the key, and unwrapping then fails authentication.
  return Hkdf({}, sharedSecret, info, 32);
}

Bytes UnwrapKey(const std::string& wrapped, const Bytes& kek) {
  const Bytes data = Base64Decode(wrapped);
  // Checked before the subtraction, which would wrap around for shorter input. 60 bytes leave 60 -
  // 12 - 16 = 32 bytes of ciphertext; exactly 28 leave none.
  if (data.size() < kIvLength + kTagLength) Fail("Wrapped data too short");
  const size_t cipherLength = data.size() - kIvLength - kTagLength;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) Fail("Cipher ctx failed");
  // The cipher is chosen first without key or IV, because the IV length has to be set before the
  // IV is handed over.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) Fail("Decrypt init failed");
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIvLength), nullptr) != 1)
    Fail("IV len failed");
  // OpenSSL reads 32 key bytes without knowing the vector's size, so the size is tested first. The
  // IV is the first 12 bytes of data.
  if (kek.size() != 32 || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, kek.data(), data.data()) != 1)
    Fail("Key/IV set failed");
  Bytes plain(cipherLength + 16);
  int written = 0;
  if (EVP_DecryptUpdate(ctx.get(), plain.data(), &written, data.data() + kIvLength, static_cast<int>(cipherLength)) != 1)
    Fail("Decrypt update failed");
  Bytes tag(data.end() - kTagLength, data.end());
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLength), tag.data()) != 1)
    Fail("Set tag failed");
  int tail = 0;
  // This call compares the tag, which therefore had to be set before it. Until it succeeds plain
  // is unauthenticated, and a mismatch throws instead of returning it.
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &tail) != 1) Fail("Decrypt final failed (auth)");
  plain.resize(static_cast<size_t>(written + tail));
  return plain;
}

// Fills ciphertext and tag only after the last step succeeded, so a false leaves both as the
// caller passed them.
bool AesGcmEncrypt(const Bytes& plaintext, const Bytes& key, const Bytes& iv, const Bytes& aad, Bytes& ciphertext,
                   Bytes& tag) {
  if (key.size() != 16 || iv.empty()) return false;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1) return false;
  if (EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()) != 1) return false;
  int written = 0;
  // A null output marks the input as additional data, which must come before the plaintext. The
  // call sets written to the size of aad, hence the reset to 0 before it serves as an offset into
  // out.
  if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &written, aad.data(), static_cast<int>(aad.size())) != 1)
    return false;
  Bytes out(plaintext.size() + 16);
  written = 0;
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), out.data(), &written, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
    return false;
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &tail) != 1) return false;
  out.resize(static_cast<size_t>(written + tail));
  Bytes outTag(16);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, outTag.data()) != 1) return false;
  ciphertext = std::move(out);
  tag = std::move(outTag);
  return true;
}

std::string Base64Encode(const Bytes& data) {
  // The encoder takes an int, and Base64 grows data by a third: the largest accepted size,
  // 1073741823, gives 1431655764 characters, still within an int.
  if (data.size() > static_cast<size_t>(INT_MAX / 2)) Fail("Failed to encode Base64");
  char* text = ::Base64Encode(data.data(), static_cast<int>(data.size()));
  if (text == nullptr) Fail("Failed to encode Base64");
  std::string out(text);
  ::operator delete(text);
  return out;
}

Bytes Base64Decode(const std::string& text) {
  if (text.empty()) return {};
  int count = 0;
  // An embedded NUL would end c_str() early and decode only a prefix, so it counts as a failure.
  BYTE* raw = text.find('\0') == std::string::npos ? ::Base64Decode(text.c_str(), count) : nullptr;
  if (raw == nullptr) Fail("Failed to decode Base64");
  Bytes out(raw, raw + count);
  ::operator delete(raw);
  return out;
}

}  // namespace LoginSDK
