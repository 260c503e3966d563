// SHA-256 (FIPS 180-4) and HMAC-SHA-256 (RFC 2104) with incremental input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace LoginSDK {

using Digest256 = std::array<uint8_t, 32>;

class Sha256Context {
 public:
  Sha256Context() { Init(); }
  void Init();
  void Update(const void* data, size_t length);
  Digest256 Final();

 private:
  void Block(const uint8_t* block);

  uint32_t state_[8];
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t totalBytes_ = 0;
};

class HmacSha256Context {
 public:
  HmacSha256Context(const void* key, size_t length) { Init(key, length); }
  // A key longer than 64 bytes is replaced by its digest.
  void Init(const void* key, size_t length);
  void Update(const void* data, size_t length);
  Digest256 Final();

 private:
  Sha256Context inner_;
  Sha256Context outer_;
};

}  // namespace LoginSDK
