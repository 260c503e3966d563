/*
 * Converts bytes to Base64 text and back. The two global functions do the work on raw buffers; the
 * OrbCommon overloads only choose the bytes to pass, and those that return a string free the raw
 * buffer after copying it. Nothing is shared between calls except two constant tables, so calls
 * need no order and no lock.
 */
#include "security/Base64.h"

#include <array>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "Platform/Text/CodePage.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

// Byte value to 6-bit value, -1 outside the alphabet. Built at compile time,
// so every decode, on any thread, sees it complete.
constexpr std::array<signed char, 256> MakeDecodeTable() {
  std::array<signed char, 256> table{};
  // 0 is the valid value of "A", so unused entries must be set to -1 and cannot stay at the
  // array's default.
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  return table;
}
constexpr std::array<signed char, 256> kDecode = MakeDecodeTable();

}  // namespace

char* Base64Encode(const BYTE* data, int length) {
  // Null data or a negative length is encoded as empty, so the caller still receives a buffer that
  // it has to release.
  if (data == nullptr || length < 0) length = 0;
  const std::size_t n = static_cast<std::size_t>(length);
  // Each started group of 3 bytes takes 4 characters, plus the terminator: 4 bytes need 4 * (6 /
  // 3) + 1 = 9.
  char* out = static_cast<char*>(::operator new(4 * ((n + 2) / 3) + 1));
  char* o = out;
  std::size_t i = 0;
  // Written as i + 3 <= n because n is unsigned: n - 3 would wrap for inputs shorter than 3 bytes.
  for (; i + 3 <= n; i += 3) {
    const unsigned b0 = data[i], b1 = data[i + 1], b2 = data[i + 2];
    *o++ = kAlphabet[b0 >> 2];
    *o++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    *o++ = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
    *o++ = kAlphabet[b2 & 63];
  }
  // One byte left: its 8 bits fill two characters, the second padded with four zero bits. The byte
  // 0x4D gives 19 and 16, so "TQ==".
  if (n - i == 1) {
    const unsigned b0 = data[i];
    *o++ = kAlphabet[b0 >> 2];
    *o++ = kAlphabet[(b0 & 3) << 4];
    *o++ = kPad;
    *o++ = kPad;
  } else if (n - i == 2) {
    const unsigned b0 = data[i], b1 = data[i + 1];
    *o++ = kAlphabet[b0 >> 2];
    *o++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    *o++ = kAlphabet[(b1 & 15) << 2];
    *o++ = kPad;
  }
  *o = '\0';
  return out;
}

BYTE* Base64Decode(const char* text, int& count) {
  count = 0;
  if (text == nullptr) return nullptr;
  const std::size_t length = std::strlen(text);
  if (length == 0 || length % 4 != 0) return nullptr;
  // At least 4 characters are present here, so both looks from the end stay inside the text. Eight
  // characters ending in "==" give 6 - 2 = 4 bytes.
  std::size_t size = length / 4 * 3;
  if (text[length - 1] == kPad) {
    --size;
    if (text[length - 2] == kPad) --size;
  }
  if (size > static_cast<std::size_t>(INT_MAX)) return nullptr;

  BYTE* out = static_cast<BYTE*>(::operator new(size + 1));
  std::memset(out, 0, size + 1);
  std::size_t done = 0;
  for (std::size_t p = 0; p < length; ++p) {
    const unsigned char c = static_cast<unsigned char>(text[p]);
    if (c == kPad) {
      // One character carries only 6 bits, so a group needs two before padding can follow.
      if (p % 4 < 2) {
        ::operator delete(out);
        return nullptr;
      }
      // The rest of the text is not examined: "TQ=A" decodes to the single byte 0x4D.
      break;
    }
    const int v = kDecode[c];
    if (v < 0) {
      ::operator delete(out);
      return nullptr;
    }
    // Every write stays inside the buffer, whatever the text holds.
    switch (p % 4) {
      case 0:
        if (done < size) out[done] = static_cast<BYTE>(v << 2);
        break;
      case 1:
        if (done < size) out[done++] |= static_cast<BYTE>(v >> 4);
        // Starts the next byte with the low bits. After "TQ" in "TQ==" done already equals size,
        // and the test drops these padding bits.
        if (done < size) out[done] = static_cast<BYTE>((v & 15) << 4);
        break;
      case 2:
        if (done < size) out[done++] |= static_cast<BYTE>(v >> 2);
        if (done < size) out[done] = static_cast<BYTE>((v & 3) << 6);
        break;
      default:
        if (done < size) out[done++] |= static_cast<BYTE>(v);
        break;
    }
  }
  // A buffer cut short by an early "=" ends in a terminator at the count.
  out[done] = 0;
  count = static_cast<int>(done);
  return out;
}

namespace OrbCommon {

CStringA Base64Encode(const void* data, int length) {
  // The leading :: is needed, since the overloads of this namespace hide the global function.
  char* text = ::Base64Encode(static_cast<const BYTE*>(data), length);
  CStringA result(text);
  ::operator delete(text);
  return result;
}

CStringA Base64Encode(CStringA text) {
  const char* s = text.GetString();
  return Base64Encode(s, static_cast<int>(std::strlen(s)));
}

CStringA Base64Encode(CString text) {
  const std::string bytes = Platform::Utf16ToUtf16LeBytes(std::u16string_view(text.GetString()));
  return Base64Encode(bytes.data(), static_cast<int>(bytes.size()));
}

BYTE* Base64Decode(CStringA text, int& count) { return ::Base64Decode(text.GetString(), count); }

CStringA Base64DecodeText(CStringA text) {
  int count = 0;
  BYTE* bytes = ::Base64Decode(text.GetString(), count);
  if (bytes == nullptr) return CStringA();
  const char* p = reinterpret_cast<const char*>(bytes);
  const void* nul = std::memchr(p, 0, static_cast<std::size_t>(count));
  CStringA result(p, nul ? static_cast<int>(static_cast<const char*>(nul) - p) : count);
  ::operator delete(bytes);
  return result;
}

}  // namespace OrbCommon
