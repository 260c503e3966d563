/*
 * Builds a fixed version block from the two version strings in a file's note and serves the three
 * version calls from it. ReadBlock does the work for both the size call and the copy call, so each
 * reads the note afresh and nothing is kept between them. A caller asks for the size, has the
 * block copied into its own buffer, then hands that buffer to VerQueryValueW, which recognises it
 * by the magic at its front.
 */
#include "Platform/Shell/FileVersionInfo.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/Shell/VersionNote.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"

namespace {

constexpr DWORD kBlockMagic = 0x4956444B;  // "KDVI"

// The exact bytes a caller's buffer receives; VerQueryValueW checks magic before it hands out a
// pointer to fixed.
struct Block {
  DWORD magic;
  VS_FIXEDFILEINFO fixed;
};

// "a.b.c.d" (missing parts 0) as the two 32-bit halves; false when it is no
// version.
bool ParseVersion(const std::string& text, DWORD& ms, DWORD& ls) {
  unsigned parts[4] = {0, 0, 0, 0};
  int n = 0;
  const char* at = text.c_str();
  while (n < 4) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(at, &end, 10);
    // "1." fails here because strtoul finds no digits after the dot; a part above 65535 would
    // spill out of its 16 bits.
    if (end == at || value > 0xFFFF) return false;
    parts[n++] = static_cast<unsigned>(value);
    if (*end == 0) break;
    if (*end != '.') return false;
    at = end + 1;
  }
  ms = (parts[0] << 16) | parts[1];
  ls = (parts[2] << 16) | parts[3];
  return true;
}

bool ReadBlock(LPCWSTR fileName, Block& block) {
  std::string native;
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (DWORD err = Platform::ToNativePath(fileName, native)) {
    SetLastError(err);
    return false;
  }
  const auto file = Platform::ReadVersionValueFromFile(native, "FileVersion");
  std::memset(&block, 0, sizeof block);
  block.magic = kBlockMagic;
  block.fixed.dwSignature = 0xFEEF04BD;
  block.fixed.dwStrucVersion = 0x00010000;
  if (!file || !ParseVersion(*file, block.fixed.dwFileVersionMS, block.fixed.dwFileVersionLS)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return false;
  }
  const auto product = Platform::ReadVersionValueFromFile(native, "ProductVersion");
  // A missing or malformed product version is no failure: the file version is reported for both.
  if (!product || !ParseVersion(*product, block.fixed.dwProductVersionMS, block.fixed.dwProductVersionLS)) {
    block.fixed.dwProductVersionMS = block.fixed.dwFileVersionMS;
    block.fixed.dwProductVersionLS = block.fixed.dwFileVersionLS;
  }
  block.fixed.dwFileOS = 0x00040004;  // the platform's own value: 32-bit Windows NT
  block.fixed.dwFileType = 1;         // an application
  return true;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  Block block;
  return ReadBlock(fileName, block) ? static_cast<DWORD>(sizeof block) : 0;
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD length, LPVOID data) {
  Block block;
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!ReadBlock(fileName, block)) return FALSE;
  // Checked after the read, so a file that cannot be read reports its own error even when the
  // buffer is also too short.
  if (length < sizeof block) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(data, &block, sizeof block);
  return TRUE;
}

// The pointer handed out lies inside the caller's block, so it is valid only as long as that
// buffer.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
  if (!block || !subBlock || !buffer || std::u16string(subBlock) != u"\\" ||
      static_cast<const Block*>(block)->magic != kBlockMagic) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  *buffer = const_cast<VS_FIXEDFILEINFO*>(&static_cast<const Block*>(block)->fixed);
  if (length) *length = sizeof(VS_FIXEDFILEINFO);
  return TRUE;
}
