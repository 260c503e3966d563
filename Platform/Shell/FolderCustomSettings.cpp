/*
 * Writes a folder's icon setting by composing the whole desktop.ini text in memory and replacing
 * the file with it in one write.
 */
#include "Platform/Shell/FolderCustomSettings.h"

#include <string>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/File.h"

HRESULT SHGetSetFolderCustomSettings(SHFOLDERCUSTOMSETTINGS* settings, LPCWSTR folderPath, DWORD flags) {
  if (!settings || !folderPath || settings->dwSize < sizeof(SHFOLDERCUSTOMSETTINGS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return E_FAIL;
  }
  // The mask must be exactly FCSM_ICONFILE; combined with another bit it is refused before the
  // file is touched.
  if (!(flags & FCS_FORCEWRITE) || settings->dwMask != FCSM_ICONFILE) return E_NOTIMPL;
  std::string text = "[.ShellClassInfo]\r\n";
  if (settings->pszIconFile && *settings->pszIconFile)
    text += "IconResource=" + Platform::Utf16ToAnsi(settings->pszIconFile) + "," +
            std::to_string(settings->iIconIndex) + "\r\n";
  std::u16string path = folderPath;
  if (!path.empty() && path.back() != u'\\') path += u'\\';
  path += u"desktop.ini";
  // CREATE_ALWAYS empties an existing desktop.ini, so other sections and keys in it are lost.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return E_FAIL;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  // Taken before CloseHandle, which may change the last error.
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(file);
  if (!ok || written != text.size()) {
    // A short write can succeed without an error code, so ERROR_WRITE_FAULT is reported for it.
    SetLastError(error ? error : ERROR_WRITE_FAULT);
    return E_FAIL;
  }
  return S_OK;
}
