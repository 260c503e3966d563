/*
 * Gathers the product's report folders into one zip and sends it to the report store.
 * SendQaReport, UploadLogData and UploadDumpData share one order: validate the source folders,
 * derive the zip's path from the URL's last segment, copy into a work folder, pack, upload, then
 * remove the work folder and the zip. The checks come before the copying, so a refused folder or
 * address ends a job early. Secrets are cleared in the copied accounts, not in the product's own
 * folder, and this has to happen before packing.
 */
#include "reporter/ReportFiles.h"

#include <fstream>

#include "NuCommon/ProductFolders.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/SystemFolders.h"
#include "OrbCommon/TimeText.h"
#include "Platform/Filter/FltUser.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/PathMap.h"
#include "reporter/AccountsCopy.h"
#include "reporter/FileOperations.h"
#include "reporter/OrbReporterApp.h"
#include "reporter/ReportLog.h"

namespace {

// The separator is added only when missing, so "C:\App" and "C:\App\" both give "C:\App\Logs\".
// ValidatePathFiles appends "*" directly and depends on the trailing backslash.
CString ProductSubFolder(const char16_t* name) {
  CString folder = NuUtility::GetAppDataDir();
  if (folder.Right(1) != u"\\") folder += u"\\";
  return folder + name + u"\\";
}

CString Decimal(DWORD n) {
  CString text;
  text.Format(u"%u", n);
  return text;
}

// std::ofstream is opened with a narrow path here, so the UTF-16 path is converted first.
std::string Native(const CString& path) {
  std::string native;
  Platform::ToNativePath(std::u16string_view(path.GetString(), static_cast<std::size_t>(path.GetLength())), native);
  return native;
}

bool Exists(const CString& path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// "KelmoDrive_" and the local time's fourteen digits.
CString WorkFolder() {
  // The name changes every second, so a job calls this once and keeps the result; a second call
  // could name another folder.
  return OrbCommon::GetLocalAppDataPath(OrbCommon::FormatTime(u"KelmoDrive_%Year%Month%Day%Hour%Minute%Second"));
}

// The zip path for the URL's last segment; empty when it is no plain name.
CString ZipPathFor(const CString& url) {
  const CString segment = LastUrlSegment(url);
  if (!IsPlainFileName(segment)) {
    ReportLog::Error(u"[ZipPath] The upload address names no plain file: " + url);
    return CString();
  }
  return OrbCommon::GetLocalAppDataPath(segment);
}

}  // namespace

CString ReportLogsFolder() { return ProductSubFolder(u"Logs"); }
CString ReportAccountsFolder() { return ProductSubFolder(u"Accounts"); }
CString ReportDumpFolder() { return ProductSubFolder(u"Dump"); }
CString ReportMigrationFolder() { return ProductSubFolder(u"migration"); }

// Sharing for writing lets the open succeed while another process still holds the file open for
// writing. A file shorter than four bytes fails on the count read.
bool ValidateDumpFile(const CString& path) {
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ReportLog::Error(u"[ValidatePathFiles] Faild to dump file (Open file Failed)");
    return false;
  }
  char head[4] = {};
  DWORD read = 0;
  const BOOL ok = ReadFile(file, head, 4, &read, nullptr);
  CloseHandle(file);
  return ok && read == 4 && head[0] == 'M' && head[1] == 'D' && head[2] == 'M' && head[3] == 'P';
}

// Walks the tree depth first and stops at the first file that breaks a rule. A folder that is
// missing or cannot be listed gives false, while an existing empty one gives true.
bool ValidatePathFiles(const CString& folder, const std::vector<CString>& allowed) {
  const DWORD attributes = GetFileAttributesW(folder);
  // INVALID_FILE_ATTRIBUTES has all bits set and would pass for a directory, so it is tested
  // apart. A missing path goes on to the listing, whose failure logs the error code.
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ReportLog::Error(u"[ValidatePathFiles] Path is not directory: " + folder);
    return false;
  }
  const CString pattern = folder + u"*";
  WIN32_FIND_DATAW data{};
  // No folder at all names no place to list.
  const HANDLE find = folder.IsEmpty() ? INVALID_HANDLE_VALUE : FindFirstFileW(pattern, &data);
  // With an empty folder the pattern is just "*", which would list the current directory, so no
  // search is started. The error is set by hand because the log line below reads it.
  if (folder.IsEmpty()) SetLastError(ERROR_PATH_NOT_FOUND);
  if (find == INVALID_HANDLE_VALUE) {
    ReportLog::Error(u"[ValidatePathFiles] Failed to open the directory: " + pattern + u" error:" + Decimal(GetLastError()));
    return false;
  }
  bool valid = true;
  do {
    const CString name(data.cFileName);
    if (name == u"." || name == u"..") continue;
    const CString full = OrbCommon::CombinePath(folder, name, u"\\");
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // In a do-while loop "continue" jumps to the condition, so a false result from the subfolder
      // ends this walk too and is not overwritten by the next entry.
      valid = ValidatePathFiles(full + u"\\", allowed);
      continue;
    }
    const int dot = name.ReverseFind(u'.');
    // Only the last extension counts, dot included: "a.tar.log" gives ".log". A name without a dot
    // gives an empty extension, which none of the lists used here contain.
    const CString extension = dot >= 0 ? name.Mid(dot) : CString();
    bool matched = false;
    for (const CString& a : allowed) matched = matched || extension == a;
    if (!matched) {
      ReportLog::Error(u"[ValidatePathFiles] File with invalid extension found: " + name);
      valid = false;
    } else if (extension == u".dmp" && !ValidateDumpFile(full)) {
      ReportLog::Error(u"[ValidatePathFiles] Faild to dump file (Invalid file header)");
      valid = false;
    }
  } while (valid && FindNextFileW(find, &data));
  FindClose(find);
  return valid;
}

bool IsPlainFileName(const CString& name) {
  if (name.IsEmpty() || name == u"." || name == u"..") return false;
  for (int i = 0; i < name.GetLength(); ++i) {
    const char16_t c = name[i];
    if (c < 0x20 || c == 0x7F) return false;
    for (char16_t bad : std::u16string_view(u"\\/:*?\"<>|%$`"))
      if (c == bad) return false;
  }
  return true;
}

CString LastUrlSegment(const CString& url) {
  // An address ending in "/" also gives an empty segment, which IsPlainFileName then refuses.
  const int slash = url.ReverseFind(u'/');
  return slash < 0 ? CString() : url.Mid(slash + 1);
}

// Each filter manager call fills the buffer with one record, whose name becomes one line of the
// file. The file is written even when the list could not be read.
bool WriteDriverList(const CString& logsFolder) {
  std::u16string names;
  BYTE buffer[1024];
  DWORD returned = 0;
  HANDLE search = nullptr;
  HRESULT hr = FilterFindFirst(FilterFullInformation, buffer, sizeof buffer, &returned, &search);
  // A kernel without loadable modules (or a container) has no list: the
  // file then stays empty.
  if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS))
    ReportLog::Error(u"[DriverList] The module list cannot be read");
  while (SUCCEEDED(hr)) {
    const auto* info = reinterpret_cast<const FILTER_FULL_INFORMATION*>(buffer);
    // FilterNameLength counts bytes, so it is divided by the character size: 16 bytes are 8
    // characters. The length is passed along because the record gives the name by length, not by a
    // terminator.
    names.append(info->FilterNameBuffer, info->FilterNameLength / sizeof(WCHAR));
    names += u"\r\n";
    hr = FilterFindNext(search, FilterFullInformation, buffer, sizeof buffer, &returned);
  }
  if (search) FilterFindClose(search);
  const CString path = logsFolder + u"drvlst.txt";
  std::ofstream out(Native(path), std::ios::binary | std::ios::trunc);
  out << Platform::Utf16ToUtf8(names);
  // Closing writes out what is still buffered, so the stream is tested afterwards to catch an
  // error in that last write too.
  out.close();
  if (!out) {
    ReportLog::Error(u"[DriverList] Failed to write " + path);
    return false;
  }
  return true;
}

// Here the reporter builds the address itself instead of asking the server. The stamp is taken
// once, so the store's file name and the work folder carry the same time; version "1.2" gives a
// zip named "quillet_1.2_" plus the stamp.
void COrbReporterApp::SendQaReport() {
  const CString stamp = OrbCommon::FormatTime(u"%Year%Month%Day%Hour%Minute%Second");
  const CString url = StoreOrigin() + u"/quillet/quillet_report/QA/quillet_" + m_strAppVersion + u"_" + stamp + u".zip";
  const CString logs = ReportLogsFolder(), accounts = ReportAccountsFolder(), dump = ReportDumpFolder(),
                migration = ReportMigrationFolder();
  if (!ValidatePathFiles(logs, {u".log", u".txt"}) || !ValidatePathFiles(accounts, {u".db", u".ini"}) ||
      !ValidatePathFiles(dump, {u".dmp"}) || !ValidatePathFiles(migration, {u".db"}))
    return;
  const CString work = OrbCommon::GetLocalAppDataPath(u"KelmoDrive_" + stamp);
  const CString zip = ZipPathFor(url);
  if (zip.IsEmpty()) return;
  if (!WriteDriverList(logs)) return;
  if (!OrbRCopyFile(logs, work)) return;
  // From here on a failed copy does not end the job: the report goes out with whatever was copied.
  // Only the logs are required.
  OrbRCopyFile(accounts, work);
  ClearAccountSecretsBelow(work + u"\\Accounts");
  OrbRCopyFile(dump, work);
  OrbRCopyFile(migration, work, u"Migration");
  const bool zipped = OrbRCompressFile(work, zip);
  // Neither the upload's result nor a failed packing keeps the work folder; the zip is removed
  // only when packing succeeded.
  if (zipped) OrbRUploadFile(zip, url);
  OrbRDeleteFile(work);
  if (zipped) OrbRDeleteFile(zip);
}

// Only "Kelmo Drive" leads to folders. Another product name leaves both paths empty, which
// ValidatePathFiles refuses, so the job returns false before anything is copied.
bool UploadLogData(COrbReporterApp& app, const CString& url, const CString& productFolder) {
  const bool ours = productFolder == u"Kelmo Drive";
  const CString logs = ours ? ReportLogsFolder() : CString();
  const CString accounts = ours ? ReportAccountsFolder() : CString();
  const CString work = WorkFolder();
  if (!ValidatePathFiles(logs, {u".log", u".txt"}) || !ValidatePathFiles(accounts, {u".db", u".ini"})) return false;
  const CString zip = ZipPathFor(url);
  // The driver list is written after the validation and before the copy, so that it travels with
  // the logs. It stays in the Logs folder, where its ".txt" passes the next validation.
  if (zip.IsEmpty() || !WriteDriverList(logs)) return false;
  if (!OrbRCopyFile(logs, work)) return false;
  // Unlike in SendQaReport, the accounts are required here: a failed copy removes the work folder
  // and gives up.
  if (!OrbRCopyFile(accounts, work)) {
    OrbRDeleteFile(work);
    return false;
  }
  ClearAccountSecretsBelow(work + u"\\Accounts");
  if (!OrbRCompressFile(work, zip)) {
    OrbRDeleteFile(work);
    return false;
  }
  const bool uploaded = app.OrbRUploadFile(zip, url);
  OrbRDeleteFile(work);
  OrbRDeleteFile(zip);
  return uploaded;
}

bool UploadDumpData(COrbReporterApp& app, const CString& programFileName, const CString& url) {
  // The name goes into the dump's path below, so one with separators or wildcards is refused
  // first.
  if (!IsPlainFileName(programFileName)) {
    ReportLog::Error(u"[UploadDumpData] Not a program file name: " + programFileName);
    return false;
  }
  const CString work = WorkFolder();
  const CString dump = ReportDumpFolder();
  // The name is cut at its first dot: "App.Main.exe" leads to "App_Crash_Full.dmp". A name without
  // a dot is used whole.
  const int dot = programFileName.Find(u'.');
  const CString dumpPath = dump + (dot >= 0 ? programFileName.Left(dot) : programFileName) + u"_Crash_Full.dmp";
  // A dump named after the program is checked by its signature; without one, the folder as a whole
  // has to pass.
  if (Exists(dumpPath)) {
    if (!ValidateDumpFile(dumpPath)) {
      ReportLog::Error(u"[UploadDumpData] ValidateDumpFile Failed: " + dumpPath);
      return false;
    }
  } else if (!ValidatePathFiles(dump, {u".dmp"})) {
    ReportLog::Error(u"[UploadDumpData] ValidatePathFiles Failed: " + dumpPath);
    return false;
  }
  const CString zip = ZipPathFor(url);
  if (zip.IsEmpty()) return false;
  if (!OrbRCopyFile(dump, work)) return false;
  const bool zipped = OrbRCompressFile(work, zip);
  // The upload is skipped when packing failed, and the clean-up below runs either way.
  const bool uploaded = zipped && app.OrbRUploadFile(zip, url);
  OrbRDeleteFile(work);
  if (zipped) OrbRDeleteFile(zip);
  return uploaded;
}
