/*
 * Answers a placeholder query with a fixed failure and a returned length of zero.
 */
#include "Platform/Shell/CloudFiles.h"

HRESULT CfGetPlaceholderInfo(HANDLE, CF_PLACEHOLDER_INFO_CLASS, LPVOID, DWORD, LPDWORD returnedLength) {
  if (returnedLength) *returnedLength = 0;
  return HRESULT_FROM_WIN32(ERROR_NOT_A_CLOUD_FILE);
}
