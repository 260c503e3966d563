// Inside Platform/Trust: DER encodings and CryptoAPI blobs of OpenSSL objects.
#pragma once

#include <openssl/asn1.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Platform/Trust/Certificate.h"

namespace Platform {

// The DER of an object through its i2d function; false when it cannot be encoded.
template <class T, class Encode>
bool DerOf(T* object, Encode encode, std::vector<BYTE>& der) {
  unsigned char* bytes = nullptr;
  const int length = object ? encode(object, &bytes) : -1;
  if (length < 0) return false;
  der.assign(bytes, bytes + length);
  OPENSSL_free(bytes);
  return true;
}

// An integer's content bytes, least significant first (CryptoAPI's order).
inline std::vector<BYTE> IntegerBytesLittleEndian(const ASN1_INTEGER* value) {
  std::vector<BYTE> bytes;
  if (!value) return bytes;
  const unsigned char* data = ASN1_STRING_get0_data(value);
  bytes.assign(data, data + ASN1_STRING_length(value));
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

inline CRYPT_INTEGER_BLOB BlobOf(std::vector<BYTE>& bytes) {
  return CRYPT_INTEGER_BLOB{static_cast<DWORD>(bytes.size()), bytes.empty() ? nullptr : bytes.data()};
}

inline bool BlobEquals(const CRYPT_INTEGER_BLOB& blob, const std::vector<BYTE>& bytes) {
  return blob.cbData == bytes.size() && (bytes.empty() || std::memcmp(blob.pbData, bytes.data(), bytes.size()) == 0);
}

}  // namespace Platform
