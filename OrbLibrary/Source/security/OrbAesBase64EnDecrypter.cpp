/*
 * Encrypts payloads to Base64 text and decrypts them again with one fixed parameter set. The
 * constructor fills the key block once; later calls only read it and hand copies to the AES
 * helpers.
 */
#include "security/OrbAesBase64EnDecrypter.h"

#include <cstring>
#include <memory>
#include <new>

#include "security/Aes.h"
#include "security/Base64.h"

namespace OrbSecurity {

namespace {

constexpr AesParams kParams{16, 1, 1, 1};

}  // namespace

OrbAesBase64EnDecrypter::OrbAesBase64EnDecrypter(const char* key) : m_key(new AesKeyBlock()) {
  const std::size_t length = key ? std::strlen(key) : 0;
  // The new block is all zero, so copying alone pads the key: a 20-byte text gets keyLength 24 and
  // four zero bytes.
  std::memcpy(m_key->key, key ? key : "", length < 32 ? length : 32);
  m_key->keyLength = length <= 16 ? 16 : length <= 24 ? 24 : 32;
}

// The key block wipes itself on destruction.
OrbAesBase64EnDecrypter::~OrbAesBase64EnDecrypter() { delete m_key; }

CStringA OrbAesBase64EnDecrypter::Encrypt(const char* data, int length, UINT64* /*timeMs*/) {
  if (data == nullptr || length <= 0) return CStringA();
  BYTE* cipher = OrbCommon::AesEncrypt(*m_key, data, length, OrbCommon::AES_MODE_ECB, &kParams);
  if (cipher == nullptr) return CStringA();
  // AesEncrypt has replaced length with the cipher length: 16 plain bytes are 32 by now.
  CStringA text = OrbCommon::Base64Encode(cipher, length);
  ::operator delete(cipher);
  return text;
}

std::pair<char*, int> OrbAesBase64EnDecrypter::Decrypt(CStringA text, UINT64* /*timeMs*/) {
  int length = 0;
  BYTE* plain = OrbCommon::AesDecryptFromBase64(*m_key, std::move(text), length, &kParams);
  if (plain == nullptr) return {nullptr, 0};
  return {reinterpret_cast<char*>(plain), length};
}

}  // namespace OrbSecurity
