// The filter manager's listing of loaded file-system filters, over the
// kernel's module list: each module of /proc/modules (its first field) is
// one filter, in the order of the file. The file is read once, when the
// search starts; $KELMODRIVE_MODULES_FILE names another file in its place.
#pragma once

#include <string>

#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Types.h"

enum FILTER_INFORMATION_CLASS {
  FilterFullInformation,
  FilterAggregateBasicInformation,
  FilterAggregateStandardInformation
};

struct FILTER_FULL_INFORMATION {
  ULONG NextEntryOffset;   // always 0: one record per call
  ULONG FrameID;           // always 0
  ULONG NumberOfInstances; // always 0
  USHORT FilterNameLength; // in bytes
  WCHAR FilterNameBuffer[1];  // UTF-16, not terminated
};

// The first filter into buffer. S_OK; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
// when the list cannot be read, ERROR_NO_MORE_ITEMS when it is empty,
// ERROR_INSUFFICIENT_BUFFER (with *bytesReturned the size needed) when the
// record does not fit; E_INVALIDARG for another class or missing arguments.
// The search handle is set only on S_OK.
HRESULT FilterFindFirst(FILTER_INFORMATION_CLASS informationClass, LPVOID buffer, DWORD bufferSize,
                        LPDWORD bytesReturned, PHANDLE filterFind);
// The next filter; HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS) past the last,
// ERROR_INSUFFICIENT_BUFFER as above (the search then stays on the filter).
HRESULT FilterFindNext(HANDLE filterFind, FILTER_INFORMATION_CLASS informationClass, LPVOID buffer,
                       DWORD bufferSize, LPDWORD bytesReturned);
HRESULT FilterFindClose(HANDLE filterFind);

namespace Platform {
// The file read in place of /proc/modules; empty restores the default.
void SetModulesFile(const std::string& path);
}  // namespace Platform
