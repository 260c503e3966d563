// Small text, encoding and time helpers of the test server.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <map>
#include <string>
#include <vector>

namespace ts {

std::string Base64Encode(const std::string& bytes, bool urlSafe = false);
// Decodes standard or URL-safe Base64, padded or not; false on bad input.
bool Base64Decode(const std::string& text, std::string& out);

// Percent-decoding. With plusIsSpace, "+" becomes a blank (form encoding);
// without it "+" stays as it is, which is how ids travel in queries.
std::string PercentDecode(const std::string& text, bool plusIsSpace);

// Splits a raw query ("a=1&b=2") into raw (undecoded) name/value pairs.
std::multimap<std::string, std::string> SplitRawQuery(const std::string& query);

std::string ToLowerAscii(std::string text);
bool EqualsNoCase(const std::string& a, const std::string& b);

std::string ToHex(const std::string& bytes);  // lower case
std::string RandomHex(size_t bytes);
std::string RandomBytes(size_t bytes);

// An incremental message digest ("MD5", "SHA1", ...) answered in lower-case hex.
class Digest {
 public:
  explicit Digest(const char* algorithm);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  void Update(const char* data, size_t len);
  std::string Hex();  // ends the digest

 private:
  void* ctx_;
};
std::string Sha1Hex(std::istream& in);  // lower-case hex of what is left in the stream
std::string Sha256Hex(const std::string& bytes);

// The fixed content that a seeded "size" stands for: byte i is (31 * i + 7) mod 256.
// Written piece by piece, so large contents are never held in memory.
void WritePattern(std::ostream& out, int64_t size);

int64_t RealNowMillis();
// "2024-01-01T09:00:00.000+09:00", "...Z", "+0900", "+09"; false when malformed.
bool ParseIsoTime(const std::string& text, int64_t& millis);
std::string FormatIsoTime(int64_t millis);  // UTC, "YYYY-MM-DDTHH:MM:SS.mmm+00:00"

}  // namespace ts
