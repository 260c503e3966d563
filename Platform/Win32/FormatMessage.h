// System message texts of Win32 error codes (English texts, with the CR LF
// ending Windows gives them), for the codes this client logs.
#pragma once

#include "Platform/Win32/Types.h"

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u

#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
constexpr DWORD MAKELANGID(WORD primary, WORD sub) { return static_cast<DWORD>((sub << 10) | primary); }

// FORMAT_MESSAGE_FROM_SYSTEM only: the text of `messageId`. With
// FORMAT_MESSAGE_ALLOCATE_BUFFER `buffer` is taken as an LPWSTR* that
// receives a buffer to free with LocalFree; otherwise the text goes into
// `buffer` of `size` characters. Answers the characters written, without
// the terminator; 0 with ERROR_MR_MID_NOT_FOUND (317) for a code without
// text, ERROR_INSUFFICIENT_BUFFER when it does not fit, or
// ERROR_INVALID_PARAMETER for other sources.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     void* arguments);

// Frees a buffer FormatMessageW allocated; answers null.
HLOCAL LocalFree(HLOCAL memory);
