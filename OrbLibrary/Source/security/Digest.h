// MD5 (RFC 1321), SHA-1 and SHA-2 (FIPS 180-4) of a memory buffer or a whole
// file, as lower-case hexadecimal text and, on request, the raw bytes.
#pragma once

#include <string>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

// One digest request. Source 1 digests `length` bytes at `data` (not owned),
// source 2 the file at `path`, read front to back in 128 KiB chunks.
struct DigestInput {
  int algorithm = 3;  // 1 MD5, 2 SHA-1, 3 SHA-2
  int bits = 256;     // SHA-2 size: 256, 384 or 512
  int source = 1;     // 1 the buffer, 2 the file
  const void* data = nullptr;
  int length = 0;
  CString path;

  // The hex text, empty on failure: an unnamed or unopenable file, a failed
  // read, a negative length or an unknown SHA-2 size. The raw digest (16, 20
  // or bits / 8 bytes) is written to `raw` only on success.
  CStringA Md5Hex(BYTE* raw = nullptr) const;
  CStringA Sha1Hex(BYTE* raw = nullptr) const;
  CStringA Sha2Hex(BYTE* raw = nullptr) const;
};

namespace OrbCommon {

// 32-character MD5 text of the buffer.
CStringA Md5HexOfBuffer(const void* data, int length);
// 40-character SHA-1 text of the file; empty when it cannot be read.
CString Sha1HexOfFile(CString path);
// The same for a path in Windows form, read with every share mode.
std::u16string GetFileSha1Hex(const std::u16string& path);
// The raw SHA-256 of the file into `digest` (32 bytes); the buffer keeps its
// content when the file cannot be read.
void GetFileSha256(CString path, BYTE* digest);

}  // namespace OrbCommon
