/*
 * Enciphers and deciphers text with a 16-round Feistel cipher. A key call must come first, as it
 * expands the key into the 32 round keys that both directions share; the block methods then only
 * read them. EncryptText and DecryptHex cut their input into blocks, run each through the block
 * method on its own and convert between bytes and digits. SeedTextCipher wraps the sequence with a
 * fresh object for each call.
 */
#include "loginsdk/Seed.h"

#include <cstring>
#include <vector>

#include "loginsdk/SeedTables.h"

namespace LoginSDK {
namespace {

// Each output byte mixes all four substituted bytes. A mask leaves out two bits, and the four
// masks leave out different pairs, so each output bit is the XOR of three table outputs.
uint32_t G(uint32_t x) {
  constexpr uint32_t m0 = 0xfc, m1 = 0xf3, m2 = 0xcf, m3 = 0x3f;
  const uint32_t y0 = seed::kS1[x & 0xff];
  const uint32_t y1 = seed::kS2[(x >> 8) & 0xff];
  const uint32_t y2 = seed::kS1[(x >> 16) & 0xff];
  const uint32_t y3 = seed::kS2[x >> 24];
  const uint32_t z0 = (y0 & m0) ^ (y1 & m1) ^ (y2 & m2) ^ (y3 & m3);
  const uint32_t z1 = (y0 & m1) ^ (y1 & m2) ^ (y2 & m3) ^ (y3 & m0);
  const uint32_t z2 = (y0 & m2) ^ (y1 & m3) ^ (y2 & m0) ^ (y3 & m1);
  const uint32_t z3 = (y0 & m3) ^ (y1 & m0) ^ (y2 & m1) ^ (y3 & m2);
  return (z3 << 24) | (z2 << 16) | (z1 << 8) | z0;
}

// The round function on the right half (c, d) with the round's two keys.
void F(uint32_t k0, uint32_t k1, uint32_t c, uint32_t d, uint32_t& outC, uint32_t& outD) {
  uint32_t t0 = c ^ k0;
  uint32_t t1 = (d ^ k1) ^ t0;
  // The sums rely on uint32_t wrapping modulo 2^32; a wider type would change the result.
  t1 = G(t1);
  t0 = G(t0 + t1);
  t1 = G(t1 + t0);
  outC = t0 + t1;
  outD = t1;
}

uint32_t LoadBE(const uint8_t* p) {
  // The bytes are widened first, since a byte promoted to int could overflow when shifted by 24.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void StoreBE(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

CSeed::~CSeed() {
  // Volatile keeps the compiler from dropping these stores to an object about to end.
  volatile uint32_t* p = roundKeys_;
  for (int i = 0; i < 32; ++i) p[i] = 0;
}

void CSeed::SetRawKey(const uint8_t key[16]) {
  uint32_t a = LoadBE(key), b = LoadBE(key + 4), c = LoadBE(key + 8), d = LoadBE(key + 12);
  uint32_t kc = 0x9e3779b9;
  for (int i = 0; i < 16; ++i) {
    roundKeys_[2 * i] = G(a + c - kc);
    roundKeys_[2 * i + 1] = G(b - d + kc);
    if (i % 2 == 0) {  // rounds 1, 3, ...: (a||b) rotated right by 8
      // t keeps the old a, whose low byte moves to the top of b after a has been overwritten.
      const uint32_t t = a;
      a = (a >> 8) | (b << 24);
      b = (b >> 8) | (t << 24);
    } else {  // rounds 2, 4, ...: (c||d) rotated left by 8
      const uint32_t t = c;
      c = (c << 8) | (d >> 24);
      d = (d << 8) | (t >> 24);
    }
    // Rotates left by one bit, so the first step turns 0x9e3779b9 into 0x3c6ef373.
    kc = (kc << 1) | (kc >> 31);
  }
}

void CSeed::SetKey(const std::string& keyText) {
  uint8_t key[16] = {1, 1, 1, 1};
  for (size_t i = 0; i <= keyText.size(); ++i) {
    const uint8_t ch = i < keyText.size() ? static_cast<uint8_t>(keyText[i]) : 0;
    key[i % 4] = static_cast<uint8_t>(key[i % 4] * ch);
  }
  SetRawKey(key);
}

void CSeed::EncryptBlock(const uint8_t in[16], uint8_t out[16]) const {
  uint32_t l0 = LoadBE(in), l1 = LoadBE(in + 4), r0 = LoadBE(in + 8), r1 = LoadBE(in + 12);
  for (int i = 0; i < 16; ++i) {
    uint32_t f0, f1;
    F(roundKeys_[2 * i], roundKeys_[2 * i + 1], r0, r1, f0, f1);
    const uint32_t n0 = l0 ^ f0, n1 = l1 ^ f1;
    l0 = r0;
    l1 = r1;
    r0 = n0;
    r1 = n1;
  }
  // The right half goes out first, which undoes the last round's swap and lets DecryptBlock use
  // the same steps.
  StoreBE(r0, out);
  StoreBE(r1, out + 4);
  StoreBE(l0, out + 8);
  StoreBE(l1, out + 12);
}

void CSeed::DecryptBlock(const uint8_t in[16], uint8_t out[16]) const {
  uint32_t l0 = LoadBE(in), l1 = LoadBE(in + 4), r0 = LoadBE(in + 8), r1 = LoadBE(in + 12);
  // Only the key order differs from EncryptBlock: each round XORs the same F output away again, so
  // F needs no inverse.
  for (int i = 15; i >= 0; --i) {
    uint32_t f0, f1;
    F(roundKeys_[2 * i], roundKeys_[2 * i + 1], r0, r1, f0, f1);
    const uint32_t n0 = l0 ^ f0, n1 = l1 ^ f1;
    l0 = r0;
    l1 = r1;
    r0 = n0;
    r1 = n1;
  }
  StoreBE(r0, out);
  StoreBE(r1, out + 4);
  StoreBE(l0, out + 8);
  StoreBE(l1, out + 12);
}

std::string CSeed::EncryptText(const void* data, size_t length) const {
  // 17 bytes take 2 blocks and give 64 digits; exactly 16 take 1, with no padding block added.
  const size_t blocks = (length + 15) / 16;
  std::vector<uint8_t> buffer(blocks * 16, 0);
  if (length) std::memcpy(buffer.data(), data, length);
  std::string hex;
  hex.reserve(blocks * 32);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t out[16];
    EncryptBlock(buffer.data() + 16 * b, out);
    // Each 4-byte group as a little-endian number: its bytes last to first.
    for (int g = 0; g < 4; ++g)
      for (int k = 3; k >= 0; --k) {
        const uint8_t v = out[4 * g + k];
        hex += kDigits[v >> 4];
        hex += kDigits[v & 15];
      }
  }
  return hex;
}

std::string CSeed::DecryptHex(const std::string& hex) const {
  const size_t blocks = hex.size() / 32;
  std::string result;
  result.reserve(blocks * 16 + 2);
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t in[16];
    for (int g = 0; g < 4; ++g) {
      uint32_t v = 0;
      for (int k = 0; k < 8; ++k) {
        // A digit outside 0-9 and A-F reads as no value, as the stored form never holds one.
        const int d = HexDigit(hex[32 * b + 8 * g + k]);
        v = (v << 4) | static_cast<uint32_t>(d < 0 ? 0 : d);
      }
      // Undoes EncryptText's byte order: "04030201" reads as 0x04030201 and is stored as 01 02 03
      // 04.
      in[4 * g] = static_cast<uint8_t>(v);
      in[4 * g + 1] = static_cast<uint8_t>(v >> 8);
      in[4 * g + 2] = static_cast<uint8_t>(v >> 16);
      in[4 * g + 3] = static_cast<uint8_t>(v >> 24);
    }
    uint8_t out[16];
    DecryptBlock(in, out);
    result.append(reinterpret_cast<const char*>(out), 16);
  }
  result.append(2, '\0');
  return result;
}

std::string SeedTextCipher(const std::string& text, const std::string& keyText, bool encipher) {
  CSeed seed;
  seed.SetKey(keyText);
  if (encipher) return seed.EncryptText(text.data(), text.size());
  const std::string plain = seed.DecryptHex(text);
  // The trip through c_str drops the zero padding; a text that held a zero byte itself comes back
  // shortened.
  return std::string(plain.c_str());
}

}  // namespace LoginSDK
