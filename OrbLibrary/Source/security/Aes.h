// AES key blocks, parameter sets and the encryption wrappers over CRijndael:
// zero or PKCS #7 padding, and shortcuts that combine AES with Base64.
//
// Raw buffers are allocated with the global operator new, owned by the caller
// and released with ::operator delete (one extra 0 byte follows the data).
// The cipher's exceptions (std::runtime_error) pass through the wrappers.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"
#include "security/Rijndael.h"

// A key made from a text key. A new block is all zero; a block is wiped when
// it is destroyed, so the copies that the wrappers take by value leave no key
// bytes behind, also when an exception passes.
struct AesKeyBlock {
  BYTE key[32] = {};  // bytes past keyLength are zero
  int keyLength = 0;  // 16, 24 or 32
  BYTE iv[32] = {};   // the first block-size bytes are used

  AesKeyBlock() = default;
  AesKeyBlock(const AesKeyBlock&) = default;
  AesKeyBlock& operator=(const AesKeyBlock&) = default;
  ~AesKeyBlock();
};

struct AesParams {
  int blockSize;         // 16, 24 or 32
  int padding;           // 0 zero padding, 1 PKCS #7
  int cfbFeedbackBytes;  // only 1 is implemented
  int ofbFeedbackBytes;  // only 1 is implemented
};

namespace OrbCommon {

// Modes of AesEncrypt and AesDecrypt (as CRijndael's).
constexpr unsigned AES_MODE_ECB = CRijndael::ECB;
constexpr unsigned AES_MODE_CBC = CRijndael::CBC;
constexpr unsigned AES_MODE_CFB = CRijndael::CFB;
constexpr unsigned AES_MODE_OFB = CRijndael::OFB;

// The text right-padded with zero bytes to 16 (up to 16 bytes), 24 (up to 24)
// or 32 bytes; a longer text is cut after 32 bytes. iv is left as it is.
void MakeAesKey(AesKeyBlock& block, CStringA textKey);

// Block 16, zero padding, CFB and OFB feedback 1.
const AesParams* GetDefaultAesParams();

// Null params means the default set. ECB pads to whole blocks (PKCS #7 adds a
// whole block to aligned data); the other modes encrypt the data at its own
// length. Null data or a length of 0 gives null (length 0 for null data).
BYTE* AesEncrypt(AesKeyBlock block, const void* data, int& length, unsigned mode,
                 const AesParams* params = nullptr);
// ECB with PKCS #7 checks and removes the pad; zero padding is never removed.
// Null with length 0 on failure.
BYTE* AesDecrypt(AesKeyBlock block, const BYTE* data, int& length, unsigned mode,
                 const AesParams* params = nullptr);

// Base64 of the ECB cipher text; empty for no data.
CStringA AesEncryptToBase64(AesKeyBlock block, const char* data, int length, const AesParams* params = nullptr);
// The text's UTF-16LE units up to its first 0 unit, default parameters.
CString AesEncryptToBase64(AesKeyBlock block, CString text);

// Base64 decoding, then ECB decryption; null with length 0 on failure.
BYTE* AesDecryptFromBase64(AesKeyBlock block, CStringA text, int& length, const AesParams* params = nullptr);
// The text is turned into narrow text in the thread's ANSI code page first.
BYTE* AesDecryptFromBase64(AesKeyBlock block, CString text, int& length, const AesParams* params = nullptr);
// The plain bytes read as UTF-16LE up to the first 0 unit; empty on failure.
CString AesDecryptFromBase64ToText(AesKeyBlock block, CString text);

}  // namespace OrbCommon
