/*
 * Encrypts and decrypts buffers with AES and carries the results as Base64 in narrow or wide
 * strings. AesEncrypt and AesDecrypt do the work, each with a new CRijndael per call, so no cipher
 * state passes from one call to the next; the Base64 functions are layers over them and use ECB.
 * Those two take the input's byte count in length and leave the result's count there, 0 when they
 * return null. Returned byte buffers belong to the caller and are to be freed with ::operator
 * delete.
 */
#include "security/Aes.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "security/Base64.h"
#include "security/SecureWipe.h"
#include "Platform/Text/CodePage.h"

// The functions below take the block by value, so each call holds its own copy of the key; this
// wipes that copy when the call ends, also when an exception ends it.
AesKeyBlock::~AesKeyBlock() {
  OrbSecurity::SecureWipe(key, sizeof key);
  OrbSecurity::SecureWipe(&keyLength, sizeof keyLength);
  OrbSecurity::SecureWipe(iv, sizeof iv);
}

namespace {

// Matches the ::operator new in NewBuffer, so a Buffer can release its memory to a caller who
// frees it the same way.
struct OperatorDelete {
  void operator()(void* p) const { ::operator delete(p); }
};
using Buffer = std::unique_ptr<BYTE, OperatorDelete>;

// A zeroed buffer of size bytes and one more for a terminator.
Buffer NewBuffer(std::size_t size) {
  Buffer b(static_cast<BYTE*>(::operator new(size + 1)));
  std::memset(b.get(), 0, size + 1);
  return b;
}

void MakeCipher(CRijndael& cipher, const AesKeyBlock& block, const AesParams& params) {
  cipher.MakeKey(reinterpret_cast<const char*>(block.key), reinterpret_cast<const char*>(block.iv), block.keyLength,
                 params.blockSize);
}

}  // namespace

namespace OrbCommon {

// Short text is filled up with zeros to the next key size, and text beyond 32 bytes is ignored: 5
// characters give a 16-byte key with 11 zeros, 20 give 24 bytes, 40 give the first 32. The iv is
// not set here.
void MakeAesKey(AesKeyBlock& block, CStringA textKey) {
  std::memset(block.key, 0, sizeof block.key);
  block.keyLength = 0;
  const int length = textKey.GetLength();
  const int copied = length < 32 ? length : 32;
  std::memcpy(block.key, textKey.GetString(), static_cast<std::size_t>(copied));
  block.keyLength = length <= 16 ? 16 : length <= 24 ? 24 : 32;
}

const AesParams* GetDefaultAesParams() {
  static const AesParams defaults{16, 0, 1, 1};
  return &defaults;
}

BYTE* AesEncrypt(AesKeyBlock block, const void* data, int& length, unsigned mode, const AesParams* params) {
  if (params == nullptr) params = GetDefaultAesParams();
  if (data == nullptr || length <= 0) {
    length = 0;
    return nullptr;
  }
  CRijndael cipher(params->cfbFeedbackBytes, params->ofbFeedbackBytes);
  MakeCipher(cipher, block, *params);  // throws on a bad key or block size

  const int bs = params->blockSize;
  int newLength = length;
  Buffer plain;
  const BYTE* source = static_cast<const BYTE*>(data);
  // Only ECB input is brought to whole blocks; in the other modes the output is as long as the
  // input.
  if (mode == AES_MODE_ECB) {
    const int d = length % bs;
    // Keeps the sums below from overflowing an int.
    if (length > INT_MAX - bs) {
      length = 0;
      return nullptr;
    }
    // With blocks of 16, 20 bytes become 32. With padding 1, 32 bytes become 48, because a full
    // block is added so that there is padding to remove; otherwise they stay 32 and short input is
    // filled with zeros.
    newLength = d != 0 ? length + bs - d : (params->padding == 1 ? length + bs : length);
    plain = NewBuffer(static_cast<std::size_t>(newLength));
    // Fills the whole last block first; the copy below then overwrites its data part, so the order
    // matters. For 20 bytes, 16 to 31 are set to 12 and only 20 to 31 keep it.
    if (params->padding == 1)
      std::memset(plain.get() + newLength - bs, bs - d, static_cast<std::size_t>(bs));
    std::memcpy(plain.get(), source, static_cast<std::size_t>(length));
    source = plain.get();
  }
  Buffer out = NewBuffer(static_cast<std::size_t>(newLength));
  cipher.Encrypt(reinterpret_cast<const char*>(source), reinterpret_cast<char*>(out.get()),
                 static_cast<std::size_t>(newLength), mode);
  length = newLength;
  return out.release();
}

BYTE* AesDecrypt(AesKeyBlock block, const BYTE* data, int& length, unsigned mode, const AesParams* params) {
  if (params == nullptr) params = GetDefaultAesParams();
  if (data == nullptr || length <= 0) {
    length = 0;
    return nullptr;
  }
  CRijndael cipher(params->cfbFeedbackBytes, params->ofbFeedbackBytes);
  MakeCipher(cipher, block, *params);
  if (mode == AES_MODE_ECB && length % params->blockSize != 0) {
    length = 0;
    return nullptr;
  }
  Buffer out = NewBuffer(static_cast<std::size_t>(length));
  cipher.Decrypt(reinterpret_cast<const char*>(data), reinterpret_cast<char*>(out.get()),
                 static_cast<std::size_t>(length), mode);
  if (mode == AES_MODE_ECB && params->padding == 1) {
    const int p = out.get()[length - 1];
    // A last byte of 0 is taken as no padding, and the full length is returned.
    if (p != 0) {
      bool valid = p <= length;
      // If p exceeds length, valid is already false and the loop never reads at a negative index.
      // With length 32 and p 12, bytes 20 to 31 must all be 12, and length becomes 20.
      for (int i = length - p; valid && i < length; ++i) valid = out.get()[i] == p;
      if (!valid) {
        length = 0;
        return nullptr;
      }
      length -= p;
      out.get()[length] = 0;
    }
  }
  return out.release();
}

CStringA AesEncryptToBase64(AesKeyBlock block, const char* data, int length, const AesParams* params) {
  Buffer cipher(AesEncrypt(block, data, length, AES_MODE_ECB, params));
  if (!cipher) return CStringA();
  // AesEncrypt has changed length to the padded size, which is the count to encode here.
  return Base64Encode(cipher.get(), length);
}

CString AesEncryptToBase64(AesKeyBlock block, CString text) {
  // The text is encrypted as UTF-16LE, two bytes per unit, up to its first zero unit;
  // AesDecryptFromBase64ToText reads it back in the same form.
  const std::string bytes = Platform::Utf16ToUtf16LeBytes(std::u16string_view(text.GetString()));
  return CString(AesEncryptToBase64(block, bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

BYTE* AesDecryptFromBase64(AesKeyBlock block, CStringA text, int& length, const AesParams* params) {
  // Cleared first, so that a failed decode also leaves 0 with the caller.
  length = 0;
  int count = 0;
  Buffer cipher(Base64Decode(text, count));
  if (!cipher) return nullptr;
  length = count;
  BYTE* plain = AesDecrypt(block, cipher.get(), length, AES_MODE_ECB, params);
  if (plain == nullptr) length = 0;
  return plain;
}

BYTE* AesDecryptFromBase64(AesKeyBlock block, CString text, int& length, const AesParams* params) {
  // Base64 uses only ASCII characters, so narrowing loses nothing of a valid text.
  return AesDecryptFromBase64(block, CStringA(text), length, params);
}

CString AesDecryptFromBase64ToText(AesKeyBlock block, CString text) {
  int length = 0;
  Buffer plain(AesDecryptFromBase64(block, text, length, nullptr));
  // A failure gives an empty string, so the caller cannot tell it from a text that was empty.
  if (!plain) return CString();
  std::u16string units = Platform::Utf16LeBytesToUtf16(plain.get(), static_cast<std::size_t>(length));
  return CString(units.c_str());  // up to the first 0 unit
}

}  // namespace OrbCommon
