/*
 * Provides Base64, hex and percent coding, query splitting, random bytes, digests, a byte pattern
 * and ISO times. The Base64 decoder and the time parser return false on bad input, while a failing
 * random source or digest setup throws. RandomBytes serves small requests from a pool that each
 * thread has for itself, so it needs no lock. SplitRawQuery decodes names but leaves values raw,
 * so that whoever reads a value can choose how plus signs count.
 */
#include "testserver/Util.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace ts {

namespace {
const char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which makes a leap day its last day: January and February
  // belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 moves day zero to 1970-01-01. For that date y is 1969,
  // era 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Moves pos only on success; after a failure value may hold part of a number.
bool ReadDigits(const std::string& s, size_t& pos, size_t n, int& value) {
  if (pos + n > s.size()) return false;
  value = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += n;
  return true;
}
}  // namespace

// Writes no = padding: one left-over byte becomes two characters and two become three. The single
// byte M (77) gives TQ.
std::string Base64Encode(const std::string& bytes, bool urlSafe) {
  const char* table = urlSafe ? kUrl : kStd;
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
  } else if (rest == 2) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
  }
  return out;
}

// Takes both alphabets, even mixed, and needs no padding; the first = ends the text and whatever
// follows is not looked at. Blanks and line breaks are refused, and out then holds what was
// decoded so far.
bool Base64Decode(const std::string& text, std::string& out) {
  out.clear();
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    else if (c == '=') break;
    else return false;
    // Fewer than 8 bits are pending before each character, so what shifts out at the top of acc
    // has already been written. T and Q make 12 bits: one byte, 77, goes out and the last 4 bits
    // are dropped.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  return true;
}

std::string PercentDecode(const std::string& text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // An escape that is incomplete or not hex stays as text: 100% and %4g come through unchanged.
    // A plus sign decoded from %2B never turns into a blank, as this branch skips the test below.
    if (c == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (c == '+' && plusIsSpace) ? ' ' : c;
  }
  return out;
}

// Splits each part at its first =, so a=b=c gives the name a and the value b=c. A part without one
// gets an empty value, empty parts are skipped, and repeated names are all kept.
std::multimap<std::string, std::string> SplitRawQuery(const std::string& query) {
  std::multimap<std::string, std::string> out;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string part = query.substr(start, end - start);
    if (!part.empty()) {
      size_t eq = part.find('=');
      if (eq == std::string::npos) out.emplace(PercentDecode(part, true), "");
      else out.emplace(PercentDecode(part.substr(0, eq), true), part.substr(eq + 1));
    }
    start = end + 1;
  }
  return out;
}

std::string ToLowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ToLowerAscii(a) == ToLowerAscii(b);
}

namespace {

// Generator output drawn ahead for this thread. Each RAND_bytes call takes
// the library's method lock, checks for a fork with a getpid system call and
// asks the parent generator for its reseed count: more work than the few
// bytes of an id or a token, so small requests are served from here.
struct RandomPool {
  unsigned char bytes[512];
  size_t left = 0;
};
thread_local RandomPool tPool;

// A forked child must not hand out its parent's bytes again.
void ForgetRandomPool() { tPool.left = 0; }

void FillRandom(unsigned char* to, size_t bytes) {
  if (bytes && RAND_bytes(to, int(bytes)) != 1) throw std::runtime_error("random source failed");
}

}  // namespace

std::string RandomBytes(size_t bytes) {
  // Registered once per process. A forked child keeps only the thread that called fork, and the
  // handler runs in it, so emptying that one pool is enough.
  static const bool forkHandled = pthread_atfork(nullptr, nullptr, ForgetRandomPool) == 0;
  if (!forkHandled) throw std::runtime_error("cannot watch for forks");
  std::string out(bytes, '\0');
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  // Requests over 64 bytes go straight to the generator and leave the pool alone.
  if (bytes > sizeof tPool.bytes / 8) {
    FillRandom(to, bytes);
    return out;
  }
  // A rest that is too small is thrown away: with 10 bytes left and 16 wanted, the pool is
  // refilled and 496 remain.
  if (tPool.left < bytes) {
    FillRandom(tPool.bytes, sizeof tPool.bytes);
    tPool.left = sizeof tPool.bytes;
  }
  unsigned char* from = tPool.bytes + (sizeof tPool.bytes - tPool.left);
  std::memcpy(to, from, bytes);
  OPENSSL_cleanse(from, bytes);  // handed out once only
  tPool.left -= bytes;
  return out;
}

std::string ToHex(const std::string& bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string RandomHex(size_t bytes) { return ToHex(RandomBytes(bytes)); }

Digest::Digest(const char* algorithm) : ctx_(EVP_MD_CTX_new()) {
  const EVP_MD* md = EVP_get_digestbyname(algorithm);
  if (!ctx_ || !md || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), md, nullptr) != 1) {
    // The destructor does not run when a constructor throws, so the context is freed here.
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    throw std::runtime_error(std::string("no digest ") + algorithm);
  }
}

Digest::~Digest() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Digest::Update(const char* data, size_t len) {
  if (len) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, len);
}

// Finishes the digest, so it can be called once and no Update may follow.
std::string Digest::Hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len);
  return ToHex(std::string(reinterpret_cast<char*>(md), len));
}

std::string Sha1Hex(std::istream& in) {
  Digest digest("SHA1");
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), std::streamsize(buf.size()));
    // The last read usually comes up short and sets the stream's fail state, so the byte count
    // decides, not the state.
    if (in.gcount() > 0) digest.Update(buf.data(), size_t(in.gcount()));
  }
  return digest.Hex();
}

std::string Sha256Hex(const std::string& bytes) {
  Digest digest("SHA256");
  digest.Update(bytes.data(), bytes.size());
  return digest.Hex();
}

void WritePattern(std::ostream& out, int64_t size) {
  std::vector<char> buf(1 << 16);
  for (int64_t done = 0; done < size;) {
    size_t n = size_t(std::min<int64_t>(int64_t(buf.size()), size - done));
    // Each byte depends only on its offset in the whole output, so the buffer size leaves no
    // trace: offsets 0, 1 and 9 give 7, 38 and 30.
    for (size_t i = 0; i < n; ++i) buf[i] = char(((done + int64_t(i)) * 31 + 7) & 0xFF);
    out.write(buf.data(), std::streamsize(n));
    done += int64_t(n);
  }
}

int64_t RealNowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The zone is required, as Z or as an offset like +02, +0200 or +02:00, and nothing may follow it.
// millis is written only once the whole text has been accepted.
bool ParseIsoTime(const std::string& s, int64_t& millis) {
  size_t p = 0;
  int y, mo, d, h, mi, se, ms = 0;
  auto expect = [&](char c) {
    if (p < s.size() && s[p] == c) { ++p; return true; }
    return false;
  };
  if (!ReadDigits(s, p, 4, y) || !expect('-') || !ReadDigits(s, p, 2, mo) || !expect('-') ||
      !ReadDigits(s, p, 2, d) || !(expect('T') || expect(' ')) || !ReadDigits(s, p, 2, h) ||
      !expect(':') || !ReadDigits(s, p, 2, mi) || !expect(':') || !ReadDigits(s, p, 2, se))
    return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return false;
  if (expect('.')) {
    size_t start = p;
    int digits = 0;
    ms = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      // Digits past the third are dropped, not rounded, and missing ones count as zeros: .1239
      // gives 123 and .5 gives 500.
      if (digits < 3) { ms = ms * 10 + (s[p] - '0'); ++digits; }
      ++p;
    }
    if (p == start) return false;
    while (digits < 3) { ms *= 10; ++digits; }
  }
  int offsetMinutes = 0;
  if (expect('Z')) {
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    int sign = s[p] == '-' ? -1 : 1;
    ++p;
    int oh, om = 0;
    if (!ReadDigits(s, p, 2, oh)) return false;
    if (expect(':')) {
      if (!ReadDigits(s, p, 2, om)) return false;
    } else if (p < s.size()) {
      if (!ReadDigits(s, p, 2, om)) return false;
    }
    offsetMinutes = sign * (oh * 60 + om);
  } else {
    return false;
  }
  if (p != s.size()) return false;
  int64_t days = DaysFromCivil(y, unsigned(mo), unsigned(d));
  // The offset is taken off to get UTC: 02:00 at +02:00 is 00:00.
  millis = ((days * 86400 + h * 3600 + mi * 60 + se) - int64_t(offsetMinutes) * 60) * 1000 + ms;
  return true;
}

std::string FormatIsoTime(int64_t millis) {
  time_t secs = time_t(millis / 1000);
  // Division rounds toward zero, but the seconds must round down. For -1 this gives second -1 with
  // 999 ms, so 1969-12-31T23:59:59.999+00:00.
  if (millis < 0 && millis % 1000) --secs;
  struct tm t {};
  gmtime_r(&secs, &t);
  char buf[64];
  snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d+00:00", t.tm_year + 1900, t.tm_mon + 1,
           t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, int(((millis % 1000) + 1000) % 1000));
  return buf;
}

}  // namespace ts
