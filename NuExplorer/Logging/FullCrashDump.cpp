/*
 * Writes a full memory dump of the running program when the log SDK reports a crash.
 * PrepareFullDumpFolder sets the folder at start-up, and CreateCrashDump reads it later to build
 * the file name, falling back to the program's own folder while it is empty.
 */
#include "NuExplorer/Logging/FullCrashDump.h"

#include <string>

#include "NuCommon/ProductFolders.h"
#include "Platform/Debug/MiniDump.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Module.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/PrivateFile.h"

CString g_fullDumpFolder;

namespace {

constexpr MINIDUMP_TYPE kFullDumpType = MiniDumpWithFullMemory | MiniDumpWithHandleData |
                                        MiniDumpWithUnloadedModules | MiniDumpWithProcessThreadData |
                                        MiniDumpWithFullMemoryInfo | MiniDumpWithThreadInfo;
// Guards the combined value: 0x2 + 0x4 + 0x20 + 0x100 + 0x800 + 0x1000 = 0x1926.
static_assert(kFullDumpType == 0x1926);

}  // namespace

void PrepareFullDumpFolder() {
  const CString folder = NuUtility::GetAppDataDir() + u"\\Dump";
  Platform::CreatePrivateFolder(std::u16string_view(folder.GetString(), folder.GetLength()));
  g_fullDumpFolder = folder;
}

void CreateCrashDump(const tessel::CrashContext_t*, void*) {
  WCHAR program[260] = {};
  const DWORD length = GetModuleFileNameW(nullptr, program, 260);
  // Zero means failure, and a length of 260 means the path was cut off to fit the buffer.
  if (length == 0 || length >= 260) return;
  CString path(program);
  CString folder = g_fullDumpFolder;
  CString fileName = u"Crash_Full.dmp";
  const int slash = path.ReverseFind(u'\\');
  // For C:\App\Drive.exe the file is Drive_Crash_Full.dmp, in C:\App if no folder was prepared.
  // Only the last dot is cut, so a.b.exe gives a.b.
  if (slash >= 0) {
    if (folder.IsEmpty()) folder = path.Left(slash);
    CString name = path.Mid(slash + 1);
    const int dot = name.ReverseFind(u'.');
    if (dot >= 0) name = name.Left(dot);
    fileName = name + u"_Crash_Full.dmp";
  }
  std::string native;
  const CString dumpPath = folder + u"\\" + fileName;
  if (Platform::ToNativePath(std::u16string_view(dumpPath.GetString(), dumpPath.GetLength()), native) !=
      ERROR_SUCCESS)
    return;
  // The request points into native, which must stay alive and unchanged until the dump is written.
  Platform::CrashDumpRequest request{native.c_str(), kFullDumpType, 0};
  const MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), nullptr, FALSE};
  Platform::WriteCrashDumps(&request, 1, info);
}
