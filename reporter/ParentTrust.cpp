/*
 * Finds the parent in a process snapshot and checks the code signature of the image it runs.
 * IsParentProcessTrusted takes the id from FindParentProcessId and gives false at each step that
 * fails, so only a verification result of 0 makes the parent trusted.
 */
#include "reporter/ParentTrust.h"

#include "Platform/Process/Toolhelp.h"
#include "Platform/Win32/File.h"
#include "codesign/VerifyCodeSign.h"

DWORD FindParentProcessId() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32W entry{};
  // Process32FirstW needs dwSize filled in beforehand; without it the walk fails and the id stays
  // 0.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  CloseHandle(snapshot);
  return parent;
}

bool IsParentProcessTrusted(const std::vector<std::u16string>& trustedSignerNames) {
  const DWORD parent = FindParentProcessId();
  if (parent == 0) return false;
  const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, parent);
  if (!process) return false;
  WCHAR path[260] = {};
  const DWORD length = GetModuleFileNameExW(process, nullptr, path, 260);
  // The content comes from the file the process runs, pinned when it was
  // opened; the signature lies beside its path.
  const HANDLE image = length ? Platform::OpenProcessImage(process) : INVALID_HANDLE_VALUE;
  // The image handle stands on its own, so the process handle is closed here once, for both
  // outcomes of the open.
  CloseHandle(process);
  if (image == INVALID_HANDLE_VALUE) return false;
  const DWORD result = VerifyCodeSign(std::u16string(path, length), image, trustedSignerNames);
  CloseHandle(image);
  return result == 0;
}
