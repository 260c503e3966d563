/*
 * Looks up texts in a separately loaded language module and keeps three process-wide texts.
 * LoadResourceModule has to run before the lookups, which read the handle it sets and otherwise
 * log and return an empty text. The three texts are independent of the module: their getters and
 * setters go through Read and Write, which share one lock.
 */
#include "OrbCommon/ResourceString.h"

#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/LockObject.h"
#include "OrbCommon/OsVersion.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/ResourceModule.h"

namespace OrbCommon {

HMODULE g_hResource = nullptr;
CString g_strResourcePath;

namespace {

constexpr int kResourceBufferSize = 1024;

// The process-wide texts; a writer and a reader never meet on one.
CLockObject& TextLock() {
  // Built on first use, like the texts below, so the order in which source files initialize their
  // globals does not matter.
  static CLockObject lock{CString()};
  return lock;
}
CString& ReporterPath() {
  static CString text;
  return text;
}
CString& TesselBaseUrl() {
  static CString text;
  return text;
}
CString& LokiBaseUrl() {
  static CString text;
  return text;
}
CString Read(CString& text) {
  CLockGuard guard(&TextLock());
  // The returned copy is made before the guard releases the lock, so the caller never holds a
  // reference to the shared text.
  return text;
}
void Write(CString& text, CString value) {
  CLockGuard guard(&TextLock());
  text = value;
}

}  // namespace

void LoadResourceModule(CString path) {
  g_strResourcePath = path;
  // A language module holds data only; it is loaded as such.
  g_hResource = LoadLibraryExW(path.GetString(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!g_hResource) {
    // Fetched before the logging calls, which could replace the thread's last error.
    DWORD error = GetLastError();
    if (g_logOutputFlags)
      WriteLog(_T("Error"), _T("LoadLibrary fails: ResourcePath: %s, ErrorCode:%d"), path.GetString(),
               static_cast<int>(error));
  }
}

CString GetResourceString(std::uint32_t id) {
  if (!g_hResource) {
    if (g_logOutputFlags) WriteLog(_T("Error"), _T("g_hResource is NULL."));
    return CString();
  }
  WCHAR buffer[kResourceBufferSize] = {};
  int count = LoadStringW(g_hResource, id, buffer, kResourceBufferSize);
  // LoadStringW returns the characters copied without the terminator, 0 on failure. The upper
  // bound keeps the write to buffer[count] inside the array, whose last index is 1023.
  if (count == 0 || count > kResourceBufferSize - 1) {
    DWORD error = GetLastError();
    if (g_logOutputFlags)
      WriteLog(_T("Error"), _T("GetResourceString: ResourceID:%d, ErrorCode:%d"), static_cast<int>(id),
               static_cast<int>(error));
    if (count > kResourceBufferSize - 1) count = kResourceBufferSize - 1;
  }
  buffer[count] = 0;
  return CString(buffer, count);
}

CString GetResourceStringOr(std::uint32_t id, CString defaultText) {
  CString text = GetResourceString(id);
  return text.IsEmpty() ? defaultText : text;
}

CString GetArchModuleFileName(CString name, CString extension) {
  DWORD bitness = 0;
  GetOSVersionNumbers(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &bitness);
  CString fileName;
  // A bitness other than 64, including the initial 0, selects the x86 name. "KelmoDriveUtils" with
  // "exe" on a 64-bit system gives "KelmoDriveUtils_x64_MT.exe".
  fileName.Format(bitness == 64 ? _T("%s_x64_MT.%s") : _T("%s_x86_MT.%s"), name.GetString(), extension.GetString());
  return fileName;
}

CString GetReporterPath() { return Read(ReporterPath()); }
CString GetTesselBaseUrl() { return Read(TesselBaseUrl()); }
CString GetLokiBaseUrl() { return Read(LokiBaseUrl()); }
void SetReporterPath(CString path) { Write(ReporterPath(), path); }
void SetTesselBaseUrl(CString url) { Write(TesselBaseUrl(), url); }
void SetLokiBaseUrl(CString url) { Write(LokiBaseUrl(), url); }

}  // namespace OrbCommon
