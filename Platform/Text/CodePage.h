// Code-page conversions in the shape of MultiByteToWideChar and
// WideCharToMultiByte. UTF-8 and UTF-16 are converted here; other code pages
// go through iconv. The "ANSI" code page is a setting of the process
// (default UTF-8) that each thread may override.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Win32/Types.h"

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_MACCP 2u
#define CP_THREAD_ACP 3u
#define CP_UTF7 65000u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x00000001u
#define MB_COMPOSITE 0x00000002u
#define MB_USEGLYPHCHARS 0x00000004u
#define MB_ERR_INVALID_CHARS 0x00000008u

#define WC_COMPOSITECHECK 0x00000200u
#define WC_DISCARDNS 0x00000010u
#define WC_SEPCHARS 0x00000020u
#define WC_DEFAULTCHAR 0x00000040u
#define WC_ERR_INVALID_CHARS 0x00000080u
#define WC_NO_BEST_FIT_CHARS 0x00000400u

// srcLen -1: the source is NUL-terminated and the terminator is converted too.
// dstLen 0: nothing is written; the result is the size needed, in units.
// Result 0 means failure; GetLastError() tells why (1113 invalid input with
// MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS, 122 buffer too small, 87 bad
// argument, 1004 bad flags).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar);

// The process's ANSI and OEM code pages (both the process setting).
UINT GetACP();
UINT GetOEMCP();
// Whether the code page can be converted on this machine.
BOOL IsValidCodePage(UINT codePage);

namespace Platform {

// The process-wide ANSI code page setting; threads without their own use it.
void SetProcessAnsiCodePage(UINT codePage);
// The calling thread's ANSI code page (CP_THREAD_ACP); 0 clears the thread's
// own choice so that the process setting applies again.
void SetThreadAnsiCodePage(UINT codePage);
UINT GetThreadAnsiCodePage();

// Convenience forms over the calls above, for the platform layer's own use.
// Invalid input is replaced by U+FFFD (or "?" when encoding to a code page
// without it), never dropped silently.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
std::u16string AnsiToUtf16(std::string_view text, UINT codePage = CP_THREAD_ACP);
std::string Utf16ToAnsi(std::u16string_view text, UINT codePage = CP_THREAD_ACP);

// The UTF-16LE byte form of a text (two bytes a unit, no terminator), and
// back; an odd last byte is ignored.
std::string Utf16ToUtf16LeBytes(std::u16string_view text);
std::u16string Utf16LeBytesToUtf16(const void* bytes, std::size_t byteCount);

}  // namespace Platform
