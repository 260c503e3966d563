/*
 * Converts between bytes and Base64 text, encoding through OpenSSL and decoding by hand, so that
 * decoding can stop quietly at the first foreign byte.
 */
#include <openssl/evp.h>

#include "upgrader/httpclient/Base64.h"

std::string Base64Encode(const void* data, std::size_t size) {
  std::string out;
  const auto* in = static_cast<const unsigned char*>(data);
  // EVP_EncodeBlock takes an int count: encode in blocks of whole triples.
  constexpr std::size_t kBlock = 3u << 20;
  while (size != 0) {
    const std::size_t n = size < kBlock ? size : kBlock;
    const std::size_t at = out.size();
    // Four characters for each started triple, plus the NUL that EVP_EncodeBlock writes: 4 bytes
    // need 8 + 1. The resize after the call drops the NUL, and only the last block can carry
    // padding.
    out.resize(at + 4 * ((n + 2) / 3) + 1);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[at]), in, static_cast<int>(n));
    out.resize(at + static_cast<std::size_t>(written));
    in += n;
    size -= n;
  }
  return out;
}

std::string Base64Decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned int bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) break;  // "=" or any other byte ends the input
    bits = (bits << 6) | static_cast<unsigned int>(v);
    if (++count == 4) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Two left-over characters hold 12 bits, of which the top 8 are a byte: "TQ" gives 1232, and
  // 1232 >> 4 is 77, "M". Three hold 18 bits and give two bytes.
  if (count == 2) out.push_back(static_cast<char>(bits >> 4));
  if (count == 3) {
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  }
  return out;
}
