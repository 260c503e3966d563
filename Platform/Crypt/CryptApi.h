// CryptoAPI contexts, hashes and random bytes over OpenSSL's EVP interface,
// as far as the client uses them: verify-only contexts, MD5 and SHA-256
// hashes, and random bytes. Failures set the Win32 last error (NTE_* codes
// as on Windows).
#pragma once

#include "Platform/Win32/Types.h"

using HCRYPTPROV = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;
using ALG_ID = unsigned int;

#define PROV_RSA_FULL 1u
#define PROV_RSA_AES 24u
#define CRYPT_VERIFYCONTEXT 0xF0000000u

#define CALG_MD5 0x00008003u
#define CALG_SHA_256 0x0000800Cu

#define HP_ALGID 0x0001u
#define HP_HASHVAL 0x0002u
#define HP_HASHSIZE 0x0004u

#define NTE_BAD_UID static_cast<DWORD>(0x80090001u)
#define NTE_BAD_HASH static_cast<DWORD>(0x80090002u)
#define NTE_BAD_ALGID static_cast<DWORD>(0x80090008u)
#define NTE_BAD_FLAGS static_cast<DWORD>(0x80090009u)
#define NTE_BAD_TYPE static_cast<DWORD>(0x8009000Au)
#define NTE_BAD_HASH_STATE static_cast<DWORD>(0x8009000Cu)
#define NTE_BAD_KEYSET static_cast<DWORD>(0x80090016u)
#define NTE_PROV_TYPE_NOT_DEF static_cast<DWORD>(0x80090017u)
#define NTE_FAIL static_cast<DWORD>(0x80090020u)

// Only verify-only contexts (CRYPT_VERIFYCONTEXT, no container) exist here;
// any provider name is accepted.
BOOL CryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider, DWORD provType, DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags);

// CALG_MD5 or CALG_SHA_256; key must be 0. After the value has been read
// (HP_HASHVAL) the hash takes no more data (NTE_BAD_HASH_STATE) and answers
// the same value again.
BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
// HP_HASHVAL, HP_HASHSIZE (a DWORD) or HP_ALGID (an ALG_ID). data null asks
// for the size; a buffer too small gives ERROR_MORE_DATA with the size set.
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);

// Cryptographically strong random bytes from OpenSSL's generator.
BOOL CryptGenRandom(HCRYPTPROV prov, DWORD length, BYTE* buffer);
