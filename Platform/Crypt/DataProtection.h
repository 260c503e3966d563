// Data protection for the current user: CryptProtectData and
// CryptUnprotectData over AES-256-GCM. Each blob is sealed under a key
// derived with HKDF-SHA256 from the user's own 32-byte key, a fresh salt and
// the optional entropy; it carries the description, authenticated with it.
//
// The user's key lives in "$XDG_CONFIG_HOME/kelmodrive/protect/user.key"
// ($HOME/.config when XDG_CONFIG_HOME is unset): made on first use with mode
// 0600 in a 0700 folder, and refused (ERROR_ACCESS_DENIED) when it is a link,
// belongs to someone else or others may read it. Another user's blob, a
// changed blob or another entropy does not open (NTE_BAD_DATA).
#pragma once

#include "Platform/Win32/Types.h"

struct DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using CRYPT_INTEGER_BLOB = DATA_BLOB;
using PDATA_BLOB = DATA_BLOB*;

#define CRYPTPROTECT_UI_FORBIDDEN 0x1u
#define CRYPTPROTECT_LOCAL_MACHINE 0x4u
#ifndef NTE_BAD_DATA
#define NTE_BAD_DATA static_cast<DWORD>(0x80090005u)
#endif

// The output's pbData (and the description) are freed with LocalFree.
// CRYPTPROTECT_LOCAL_MACHINE is refused (ERROR_NOT_SUPPORTED): every blob
// belongs to one user. Prompt structures are not supported and must be null.
BOOL CryptProtectData(DATA_BLOB* dataIn, LPCWSTR description, DATA_BLOB* optionalEntropy, PVOID reserved,
                      PVOID promptStruct, DWORD flags, DATA_BLOB* dataOut);
BOOL CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* description, DATA_BLOB* optionalEntropy, PVOID reserved,
                        PVOID promptStruct, DWORD flags, DATA_BLOB* dataOut);
