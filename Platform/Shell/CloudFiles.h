// The Cloud Files placeholder query (CfGetPlaceholderInfo). This system has
// no cloud-files placeholders: every handle answers that it is not one.
#pragma once

#include "Platform/Win32/Types.h"

enum CF_PLACEHOLDER_INFO_CLASS { CF_PLACEHOLDER_INFO_BASIC = 0, CF_PLACEHOLDER_INFO_STANDARD = 1 };

// The basic information leads with the placeholder's sync root file id.
struct CF_PLACEHOLDER_BASIC_INFO {
  LONG PinState;
  LONG InSyncState;
  LARGE_INTEGER FileId;
  LARGE_INTEGER SyncRootFileId;
  ULONG FileIdentityLength;
  BYTE FileIdentity[1];
};

#define ERROR_NOT_A_CLOUD_FILE 376L

// HRESULT_FROM_WIN32(ERROR_NOT_A_CLOUD_FILE) for any open handle.
HRESULT CfGetPlaceholderInfo(HANDLE fileHandle, CF_PLACEHOLDER_INFO_CLASS infoClass, LPVOID infoBuffer,
                             DWORD infoBufferLength, LPDWORD returnedLength);
