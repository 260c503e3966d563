// SEED block cipher (RFC 4269) for values kept in the login cache file:
// electronic codebook, zero padding, each block written as upper-case hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace LoginSDK {

class CSeed {
 public:
  CSeed() = default;
  virtual ~CSeed();
  CSeed(const CSeed&) = delete;
  CSeed& operator=(const CSeed&) = delete;

  // Folds the key text (its terminating zero included) into the 16-byte key:
  // four bytes start at 1, byte (i mod 4) is multiplied by character i.
  void SetKey(const std::string& keyText);

  // Zero-padded blocks, 32 upper-case hex digits each; "" for no bytes.
  std::string EncryptText(const void* data, size_t length) const;
  // Whole 32-digit groups only; a trailing partial group is ignored. The
  // deciphered blocks followed by two zero bytes.
  std::string DecryptHex(const std::string& hex) const;

  // One 16-byte block, as RFC 4269 defines it.
  void SetRawKey(const uint8_t key[16]);
  void EncryptBlock(const uint8_t in[16], uint8_t out[16]) const;
  void DecryptBlock(const uint8_t in[16], uint8_t out[16]) const;

 private:
  uint32_t roundKeys_[32] = {};
};

// Enciphers `text` to hex, or deciphers hex back to the text up to its first
// zero byte.
std::string SeedTextCipher(const std::string& text, const std::string& keyText, bool encipher);

}  // namespace LoginSDK
