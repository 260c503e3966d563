/*
 * Starts the installed product from the folder recorded in the registry, and reports false when
 * the folder or the program file is not found or the start fails.
 */
#include "Platform/Shell/ShellExecute.h"
#include "Platform/Win32/FileSystem.h"
#include "upgrader/SystemUtil.h"
#include "upgrader/UpgradeConfig.h"
#include "upgrader/engine/UpdateManager.h"

bool CUpdateManager::RelaunchApp() {
  WCHAR folder[MAX_PATH];
  if (GetInstallDirFromRegistry(folder, MAX_PATH) == 0) return false;
  std::u16string program = folder;
  // Without the separator "C:\App" and "a.exe" would join to "C:\Appa.exe".
  if (!program.empty() && program.back() != u'\\') program += u'\\';
  program += UpgradeConfig::Instance().productExeName;
  const DWORD attributes = GetFileAttributesW(program.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  HINSTANCE started = ShellExecuteW(nullptr, u"open", program.c_str(), u"nckup", nullptr, SW_SHOWNORMAL);
  // ShellExecuteW reports success by a value above 32; lower ones are error codes.
  return reinterpret_cast<INT_PTR>(started) > 32;
}
