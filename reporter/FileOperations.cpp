/*
 * Copies, deletes and zips files and folders given as Windows paths. Copying and deleting each run
 * in their own COM initialisation: shell items are made from the paths, the work is queued on an
 * IFileOperation and then performed. The two packing functions need no COM; they share Pack, which
 * converts both paths to native ones and differs only in the layout it is given. Nothing is kept
 * between calls.
 */
#include "reporter/FileOperations.h"

#include "Platform/Shell/Com.h"
#include "Platform/Shell/FileOperation.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/PathMap.h"
#include "reporter/ReportLog.h"
#include "reporter/ZipPack.h"

namespace {

// The text must end with the opening parenthesis, since only the closing one is added here.
// Numbers are printed as signed decimals, so the HRESULT 0x80070005 appears as "(-2147024891)".
void LogNumber(const char16_t* text, long long number) {
  CString line;
  line.Format(u"%s%lld)", text, number);
  ReportLog::Error(line);
}

std::u16string Text(const CString& s) { return std::u16string(s.GetString(), static_cast<std::size_t>(s.GetLength())); }

// The packing of both layouts; false (the zip absent) on any failure.
bool Pack(const CString& folder, const CString& zip, ZipPack::Layout layout) {
  std::string nativeFolder, nativeZip;
  // Trailing slashes are cut below so that the path ends in the folder's name: "/tmp/report/"
  // becomes "/tmp/report". A lone "/" is kept by the size check.
  if (Platform::ToNativePath(Text(folder), nativeFolder) != 0 || Platform::ToNativePath(Text(zip), nativeZip) != 0)
    return false;
  while (nativeFolder.size() > 1 && nativeFolder.back() == '/') nativeFolder.pop_back();
  return ZipPack::PackFolder(nativeFolder, nativeZip, layout) == 0;
}

}  // namespace

bool OrbRCopyFile(const CString& source, const CString& destinationFolder, const CString& newName) {
  // A successful call must be matched by CoUninitialize on this thread, so only this failure
  // returns at once. Later failures fall through to the common end.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(hr)) {
    LogNumber(u"[OrbRCopyFile] CoInitializeEx Failed (", hr);
    return false;
  }
  // Each step below runs only if those before it succeeded, and the first failure is logged under
  // its own name. An empty newName is passed as null, which keeps the source's name.
  bool result = false;
  IFileOperation* operation = nullptr;
  IShellItem* from = nullptr;
  IShellItem* to = nullptr;
  // A folder that is already there is fine. Only the last level is made, so a missing parent ends
  // the copy here.
  if (!CreateDirectoryW(destinationFolder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    LogNumber(u"[OrbRCopyFile] CreateDirectory Failed (", GetLastError());
  } else if (FAILED(hr = CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_IFileOperation,
                                          reinterpret_cast<void**>(&operation)))) {
    LogNumber(u"[OrbRCopyFile] CoCreateInstance Failed (", hr);
  } else if (FAILED(hr = SHCreateItemFromParsingName(source, nullptr, IID_IShellItem, reinterpret_cast<void**>(&from)))) {
    LogNumber(u"[OrbRCopyFile] SHCreateItemFromParsingName(src) Failed (", hr);
  } else if (FAILED(hr = SHCreateItemFromParsingName(destinationFolder, nullptr, IID_IShellItem,
                                                     reinterpret_cast<void**>(&to)))) {
    LogNumber(u"[OrbRCopyFile] SHCreateItemFromParsingName(dst) Failed (", hr);
  } else if (FAILED(hr = operation->SetOperationFlags(0))) {
    LogNumber(u"[OrbRCopyFile] SetOperationFlags Failed (", hr);
  } else if (FAILED(hr = operation->CopyItem(from, to, newName.IsEmpty() ? nullptr : newName.GetString(), nullptr))) {
    LogNumber(u"[OrbRCopyFile] CopyItem Failed (", hr);
  } else {
    // CopyItem only queued the copy; the files are touched in this call.
    if (FAILED(hr = operation->PerformOperations())) LogNumber(u"[OrbRCopyFile] PerformOperations Failed (", hr);
    result = true;
  }
  // The pointers start as null, so just those that were obtained are released. This has to come
  // before CoUninitialize.
  if (from) from->Release();
  if (to) to->Release();
  if (operation) operation->Release();
  CoUninitialize();
  return result;
}

// Built like OrbRCopyFile, with one shell item and the same common end for releasing.
bool OrbRDeleteFile(const CString& path) {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(hr)) {
    LogNumber(u"[OrbRDeleteFile] CoInitializeEx Failed (", hr);
    return false;
  }
  bool result = false;
  IFileOperation* operation = nullptr;
  IShellItem* item = nullptr;
  if (FAILED(hr = CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_IFileOperation,
                                   reinterpret_cast<void**>(&operation)))) {
    LogNumber(u"[OrbRDeleteFile] CoCreateInstance Failed (", hr);
  } else if (FAILED(hr = SHCreateItemFromParsingName(path, nullptr, IID_IShellItem, reinterpret_cast<void**>(&item)))) {
    LogNumber(u"[OrbRDeleteFile] SHCreateItemFromParsingName Failed (", hr);
  } else if (FAILED(hr = operation->SetOperationFlags(0x614))) {
    LogNumber(u"[OrbRDeleteFile] SetOperationFlags Failed (", hr);
  } else if (FAILED(hr = operation->DeleteItem(item, nullptr))) {
    LogNumber(u"[OrbRDeleteFile] DeleteItem Failed (", hr);
  } else {
    // As with copying, DeleteItem only queued the work, which is carried out here.
    if (FAILED(hr = operation->PerformOperations())) LogNumber(u"[OrbRDeleteFile] PerformOperations Failed (", hr);
    result = true;
  }
  if (item) item->Release();
  if (operation) operation->Release();
  CoUninitialize();
  return result;
}

bool OrbRCompressFile(const CString& sourceFolder, const CString& zipPath) {
  if (Pack(sourceFolder, zipPath, ZipPack::Layout::FolderAsTopEntry)) return true;
  ReportLog::Error(u"[OrbRCompressFile] PathFileExists Failed (false)");
  return false;
}

// For a folder "Report" holding a.txt, this layout stores "a.txt", whereas OrbRCompressFile stores
// "Report/a.txt".
bool CompressFolder(const CString& folder, const CString& zipPath) {
  return Pack(folder, zipPath, ZipPack::Layout::FolderContents);
}
