/*
 * Walks the system's volumes and maps the NT device name of each to its first mount path.
 * GetVolumeMap keeps the one shared map, which a static initialiser at the end triggers during
 * loading. Volumes without a mount path are left out.
 */
#include "OrbCommon/VolumeMap.h"

#include <vector>

#include "OrbCommon/LegacyLog.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Volume.h"

namespace OrbCommon {
namespace {

// Stands above g_builtAtLoad because that initialiser may already log with it.
const CString kTag = _T("RizivizezoVevuzovi");

template <class... Args>
void LogVolume(const WCHAR* format, const Args&... args) {
  if (g_logOutputFlags) WriteLog(kTag, format, args...);
}

}  // namespace

VolumeMap* BuildVolumeMap() {
  WCHAR volumeName[MAX_PATH] = {};
  HANDLE find = FindFirstVolumeW(volumeName, MAX_PATH);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    LogVolume(_T("FindFirstVolume failed with error code %d\n"), static_cast<int>(error));
    return new VolumeMap;
  }
  auto* map = new VolumeMap;
  for (;;) {
    CString name = volumeName;
    if (name.GetLength() < 5 || name.Left(4) != CString(_T("\\\\?\\")) || name[name.GetLength() - 1] != u'\\') {
      LogVolume(_T("FindFirstVolume/FindNextVolume returned a bad path: %s\n"), name.GetString());
      break;
    }
    // QueryDosDevice takes the bare volume name, so the 4-character prefix and the final backslash
    // go, 5 characters in all.
    CString bare = name.Mid(4, name.GetLength() - 5);
    WCHAR deviceName[MAX_PATH] = {};
    if (QueryDosDeviceW(bare.GetString(), deviceName, MAX_PATH) == 0) {
      DWORD error = GetLastError();
      LogVolume(_T("QueryDosDevice failed with error code %d\n"), static_cast<int>(error));
      break;
    }
    // A list of mount paths longer than the first buffer is read again with
    // the length the call asks for.
    std::vector<WCHAR> paths(MAX_PATH);
    DWORD length = 0;
    BOOL listed = GetVolumePathNamesForVolumeNameW(name.GetString(), paths.data(), MAX_PATH, &length);
    if (!listed && GetLastError() == ERROR_MORE_DATA && length > MAX_PATH) {
      paths.assign(length, 0);
      listed = GetVolumePathNamesForVolumeNameW(name.GetString(), paths.data(), length, &length);
    }
    // The buffer holds null-terminated paths one after another, ended by an extra null, and
    // CString stops at the first. A volume without a mount path returns just the terminator,
    // length 1, and gets no entry.
    if (listed && length >= 2) (*map)[CString(deviceName)] = CString(paths.data());

    if (!FindNextVolumeW(find, volumeName, MAX_PATH)) {
      DWORD error = GetLastError();
      // Running out of volumes is the normal end of the walk and is not logged.
      if (error != ERROR_NO_MORE_FILES)
        LogVolume(_T("FindNextVolume failed with error code %d\n"), static_cast<int>(error));
      break;
    }
  }
  FindVolumeClose(find);
  return map;
}

const VolumeMap* GetVolumeMap() {
  // The static is initialised once even when threads call at the same time.
  static const VolumeMap* const map = BuildVolumeMap();
  return map;
}

namespace {
// Built while the program loads; a reader during the load finds it built.
[[maybe_unused]] const VolumeMap* const g_builtAtLoad = GetVolumeMap();
}  // namespace

}  // namespace OrbCommon
