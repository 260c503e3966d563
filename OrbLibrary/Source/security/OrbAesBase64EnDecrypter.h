// Payload encryption of the framed pipes: AES (ECB, PKCS #7) and Base64.
#pragma once

#include <utility>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

struct AesKeyBlock;

namespace OrbSecurity {

class IOrbEnDecrypter {
 public:
  // Cipher text of length plain bytes; timeMs is the frame's time stamp.
  virtual CStringA Encrypt(const char* data, int length, UINT64* timeMs) = 0;
  // A new buffer (release with ::operator delete) and its length; null and 0
  // when the text does not decrypt.
  virtual std::pair<char*, int> Decrypt(CStringA text, UINT64* timeMs) = 0;
  virtual ~IOrbEnDecrypter() = default;
};

// Both ends of a pipe build one from the same key text: the text right-padded
// with zero bytes to 16, 24 or 32 bytes by its length (cut after 32). Block 16,
// ECB, PKCS #7, standard Base64. Both operations may run on several threads at
// once. The frame time is not used.
class OrbAesBase64EnDecrypter : public IOrbEnDecrypter {
 public:
  explicit OrbAesBase64EnDecrypter(const char* key);
  OrbAesBase64EnDecrypter(const OrbAesBase64EnDecrypter&) = delete;
  OrbAesBase64EnDecrypter& operator=(const OrbAesBase64EnDecrypter&) = delete;
  ~OrbAesBase64EnDecrypter() override;

  // An empty text for null data or a length of 0.
  CStringA Encrypt(const char* data, int length, UINT64* timeMs) override;
  std::pair<char*, int> Decrypt(CStringA text, UINT64* timeMs) override;

 private:
  AesKeyBlock* m_key;
};

}  // namespace OrbSecurity
