// The authentication service's side of the device-key exchange.
#pragma once

#include <string>

struct evp_pkey_st;

namespace ts::auth {

// A P-256 key pair of the service.
class EcKeyPair {
 public:
  EcKeyPair();  // a fresh pair
  ~EcKeyPair();
  EcKeyPair(const EcKeyPair&) = delete;
  EcKeyPair& operator=(const EcKeyPair&) = delete;

  // DER SubjectPublicKeyInfo of the public key.
  std::string PublicKeyDer() const;
  // ECDH with a peer's DER SubjectPublicKeyInfo; false unless it is a P-256 key.
  bool SharedSecret(const std::string& peerDer, std::string& secret) const;

 private:
  evp_pkey_st* key_ = nullptr;
};

// HKDF-SHA256 without salt.
std::string HkdfSha256(const std::string& secret, const std::string& info, size_t length);
std::string HmacSha256(const std::string& key, const std::string& data);

// AES-GCM with a 16-byte tag; the key's length (16 or 32) picks AES-128 or
// AES-256. Seal returns ciphertext ‖ tag.
std::string GcmSeal(const std::string& key, const std::string& iv, const std::string& plain);
bool GcmOpen(const std::string& key, const std::string& iv, const std::string& sealed, std::string& plain);

}  // namespace ts::auth
