// The device-key exchange: a P-256 key pair, ECDH with the server's key,
// HKDF-SHA-256 to a key-encryption key, AES-256-GCM unwrapping of the device
// key, and AES-128-GCM encryption with it. Failures throw std::runtime_error
// with a fixed text naming the step.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/types.h>

namespace LoginSDK {

using Bytes = std::vector<unsigned char>;

struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const;
};
using EvpKey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

EvpKey GenerateEcKeyPair();
// Base64 of the DER SubjectPublicKeyInfo.
std::string EncodePublicKey(EVP_PKEY* key);
EvpKey ParsePublicKey(const std::string& text);
Bytes DeriveSharedSecret(EVP_PKEY* ownKey, EVP_PKEY* peerKey);
// HKDF-SHA-256, no salt, info "ECDH-KEK", 32 bytes.
Bytes DeriveKeyEncryptionKey(const Bytes& sharedSecret);
Bytes Hkdf(const Bytes& salt, const Bytes& inputKey, const Bytes& info, size_t length);
Bytes HmacSha256(const Bytes& key, const Bytes& data);
// IV (12) || ciphertext || tag (16), Base64; the plaintext.
Bytes UnwrapKey(const std::string& wrapped, const Bytes& kek);
// AES-128-GCM with a 16-byte tag; false on any library failure.
bool AesGcmEncrypt(const Bytes& plaintext, const Bytes& key, const Bytes& iv, const Bytes& aad, Bytes& ciphertext,
                   Bytes& tag);

std::string Base64Encode(const Bytes& data);
Bytes Base64Decode(const std::string& text);

}  // namespace LoginSDK
