// Base types, constants and macros of the Win32 interface, as the code of
// this client uses them. Sizes follow the Windows x64 data model: LONG and
// DWORD are 32 bits wide, WCHAR is a UTF-16 code unit.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using DWORD64 = std::uint64_t;
using QWORD = std::uint64_t;
using BOOL = int;
using BOOLEAN = BYTE;
using INT = int;
using UINT = unsigned int;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using INT8 = std::int8_t;
using UINT8 = std::uint8_t;
using INT16 = std::int16_t;
using UINT16 = std::uint16_t;
using INT32 = std::int32_t;
using UINT32 = std::uint32_t;
using INT64 = std::int64_t;
using UINT64 = std::uint64_t;
using SIZE_T = std::size_t;
using SSIZE_T = std::ptrdiff_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using FLOAT = float;

using CHAR = char;
using WCHAR = char16_t;
using TCHAR = WCHAR;
using LPSTR = CHAR*;
using LPCSTR = const CHAR*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPTSTR = TCHAR*;
using LPCTSTR = const TCHAR*;
using PCSTR = LPCSTR;
using PCWSTR = LPCWSTR;
using PWSTR = LPWSTR;
using LPBYTE = BYTE*;
using PBYTE = BYTE*;
using LPDWORD = DWORD*;
using PDWORD = DWORD*;
using LPLONG = LONG*;
using LPBOOL = BOOL*;

using VOID = void;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;
using PHANDLE = HANDLE*;

// Handles of distinct kinds are distinct pointer types, as with STRICT.
#define KD_DECLARE_HANDLE(name) \
  struct name##__ {             \
    int unused;                 \
  };                            \
  using name = name##__*
// Each line defines its own struct and a pointer to it, so passing an HWND where an HKEY is
// expected does not compile. All of them still convert to HANDLE, which is void*, but need a cast
// to come back.
KD_DECLARE_HANDLE(HWND);
KD_DECLARE_HANDLE(HINSTANCE);
KD_DECLARE_HANDLE(HKEY);
KD_DECLARE_HANDLE(HICON);
KD_DECLARE_HANDLE(HMENU);
KD_DECLARE_HANDLE(HDC);
KD_DECLARE_HANDLE(HBITMAP);
KD_DECLARE_HANDLE(HFONT);
KD_DECLARE_HANDLE(HBRUSH);
KD_DECLARE_HANDLE(HPEN);
KD_DECLARE_HANDLE(HRGN);
KD_DECLARE_HANDLE(HPALETTE);
KD_DECLARE_HANDLE(HCURSOR);
// The trailing underscore keeps this name apart from HGLOBAL, which is an alias of HANDLE below.
KD_DECLARE_HANDLE(HGLOBAL_);
#undef KD_DECLARE_HANDLE
using HMODULE = HINSTANCE;
using HGLOBAL = HANDLE;
using HLOCAL = HANDLE;

using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using ATOM = WORD;
using COLORREF = DWORD;
using LCID = DWORD;
using LANGID = WORD;

using HRESULT = LONG;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Pastes the u prefix onto a literal, so _T("a") becomes u"a" and matches WCHAR. Pasting happens
// before expansion, so the argument must be a literal itself and not a macro that stands for one.
#define _T(x) u##x
#define _TEXT(x) u##x
#define TEXT(x) u##x

#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu

// All bits set, so it is not null: a test against nullptr does not catch it.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
#define INVALID_FILE_SIZE (static_cast<DWORD>(0xFFFFFFFF))
#define INVALID_FILE_ATTRIBUTES (static_cast<DWORD>(-1))

// Two 32-bit halves, aligned to 4 bytes only. Join them by shifting the high half 32 bits; a cast
// to a 64-bit pointer could be misaligned.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
using LPFILETIME = FILETIME*;
using PFILETIME = FILETIME*;

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;
using PSYSTEMTIME = SYSTEMTIME*;

// The halves overlay QuadPart with the low one first, which fits a little-endian machine:
// 0x100000002 shows as HighPart 1 and LowPart 2. HighPart is signed because it carries the sign.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
// As LARGE_INTEGER, but HighPart is unsigned, so the top bit is part of the value.
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};

struct POINT {
  LONG x;
  LONG y;
};
struct SIZE {
  LONG cx;
  LONG cy;
};
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;
using LPPOINT = POINT*;

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
// Compares field by field. IID and CLSID are aliases of GUID, so this serves them as well.
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// HRESULT values and tests.
#define S_OK (static_cast<HRESULT>(0))
// Not negative, so SUCCEEDED holds for it too; code that must tell it from S_OK has to compare the
// value.
#define S_FALSE (static_cast<HRESULT>(1))
// The literal does not fit a signed 32-bit value; the cast wraps it to a negative number, which is
// what FAILED tests for.
#define E_NOTIMPL (static_cast<HRESULT>(0x80004001L))
#define E_NOINTERFACE (static_cast<HRESULT>(0x80004002L))
#define E_POINTER (static_cast<HRESULT>(0x80004003L))
#define E_ABORT (static_cast<HRESULT>(0x80004004L))
#define E_FAIL (static_cast<HRESULT>(0x80004005L))
#define E_UNEXPECTED (static_cast<HRESULT>(0x8000FFFFL))
// The same value as HRESULT_FROM_WIN32(5): facility 7 in the upper word and the Win32 code in the
// lower one.
#define E_ACCESSDENIED (static_cast<HRESULT>(0x80070005L))
#define E_HANDLE (static_cast<HRESULT>(0x80070006L))
#define E_OUTOFMEMORY (static_cast<HRESULT>(0x8007000EL))
#define E_INVALIDARG (static_cast<HRESULT>(0x80070057L))
// Only the sign decides, so any value with the top bit clear counts as success.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define FACILITY_WIN32 7
// Zero stays S_OK, and a value with the top bit set is taken for an HRESULT and returned
// unchanged, so converting twice does no harm. Otherwise 5 becomes 5 | 0x70000 | 0x80000000 =
// 0x80070005. Only the low 16 bits of a code are kept.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) {
  return static_cast<HRESULT>(code) <= 0
             ? static_cast<HRESULT>(code)
             : static_cast<HRESULT>((code & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}
// Gets the Win32 code back from such a value, 0x80070005 giving 5, but drops the facility without
// checking it.
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)

// Wait results.
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_IO_COMPLETION 0x000000C0u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

// Word and byte packing.
constexpr WORD LOWORD(DWORD_PTR v) { return static_cast<WORD>(v & 0xFFFF); }
// Takes bits 16 to 31 only, so 0x12345678 gives 0x1234 and the upper half of a 64-bit argument is
// ignored.
constexpr WORD HIWORD(DWORD_PTR v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr BYTE LOBYTE(DWORD_PTR v) { return static_cast<BYTE>(v & 0xFF); }
constexpr BYTE HIBYTE(DWORD_PTR v) { return static_cast<BYTE>((v >> 8) & 0xFF); }
// The low word comes first. Both are widened to DWORD before the shift, because a WORD would be
// promoted to signed int and a high word from 0x8000 up would reach its sign bit.
constexpr LONG MAKELONG(WORD low, WORD high) {
  return static_cast<LONG>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
constexpr WORD MAKEWORD(BYTE low, BYTE high) {
  return static_cast<WORD>(low | (static_cast<WORD>(high) << 8));
}
// Red sits in the lowest byte, so RGB(1, 2, 3) is 0x030201, the reverse of the usual web notation.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r | (static_cast<WORD>(g) << 8) | (static_cast<DWORD>(b) << 16));
}
constexpr BYTE GetRValue(COLORREF c) { return LOBYTE(c); }
constexpr BYTE GetGValue(COLORREF c) { return LOBYTE(c >> 8); }
// LOBYTE drops whatever the top byte of the colour holds.
constexpr BYTE GetBValue(COLORREF c) { return LOBYTE(c >> 16); }

#ifndef _countof
// Works on true arrays only; for a pointer it would divide the pointer's size by the element's.
#define _countof(a) (sizeof(a) / sizeof((a)[0]))
#endif
