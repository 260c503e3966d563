/*
 * Packs the product's logs, accounts and "tessel" folder into a time-stamped zip and sends it with
 * a PUT to an address built from the task's parameters. Run calls Collect, which hands back the
 * zip's path, then Upload, and deletes the zip only after a successful upload. A subfolder or file
 * that cannot be copied is logged and left out, while a failed zip or upload makes Run return
 * false. The network manager and session pool are used through plain pointers and have to stay
 * valid while Run works.
 */
#include "reporter/SupportPackageTask.h"

#include "NuCommon/ProductFolders.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/TimeText.h"
#include "OrbNetwork/HTTPSession.h"
#include "Platform/Tessel/Tessel.h"
#include "Platform/Win32/ComputerName.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/FileSystem.h"
#include "reporter/AccountsCopy.h"
#include "reporter/FileOperations.h"
#include "reporter/ReportLog.h"

namespace {

std::string Ansi(const CString& text) {
  const CStringA bytes = OrbCommon::WideToAnsi(text);
  return std::string(bytes.GetString(), static_cast<std::size_t>(bytes.GetLength()));
}

CString ProductFolder() {
  CString folder = NuUtility::GetAppDataDir();
  // The names appended later begin with a backslash, so a trailing one is cut off here to avoid
  // doubling it.
  if (folder.Right(1) == u"\\") folder.Delete(folder.GetLength() - 1);
  return folder;
}

// CreateDirectoryW makes a single level, so the parent has to exist; a folder already there counts
// as success.
bool MakeFolder(const CString& path) { return CreateDirectoryW(path, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS; }

// The text is taken by value, so the caller's string keeps its blanks.
CString WithoutBlanks(CString text) {
  text.Remove(u' ');
  return text;
}

}  // namespace

CSupportPackageTask::CSupportPackageTask(OrbNetwork::CNetworkManager* networkManager,
                                         OrbNetwork::CHTTPSessionPool* sessionPool, CString folderSuffix,
                                         CString userId, CString baseUrl, CString folderPrefix)
    : m_pNetworkManager(networkManager),
      m_pSessionPool(sessionPool),
      m_strFolderSuffix(std::move(folderSuffix)),
      m_strUserId(std::move(userId)),
      m_strBaseUrl(std::move(baseUrl)),
      m_strFolderPrefix(std::move(folderPrefix)) {}

bool CSupportPackageTask::Run() {
  tessel::AppLogger::get().addAttribute("Tag", "SendLog");
  ReportLog::Info(u"Start collecting support packages");
  CString zip;
  if (!Collect(zip)) {
    ReportLog::Warning(u"Failed to collect support packages");
    return false;
  }
  ReportLog::Info(u"Collect support packages successfully");
  if (!Upload(zip)) {
    ReportLog::Warning(u"Failed to upload support packages");
    return false;
  }
  ReportLog::Info(u"Upload support packages successfully");
  // A zip that is already gone needs no warning, and a failed removal does not turn the finished
  // upload into a failure.
  if (!DeleteFileW(zip) && GetLastError() != ERROR_FILE_NOT_FOUND)
    ReportLog::Warning(u"Failed to remove destination file");
  return true;
}

bool CSupportPackageTask::Collect(CString& zipPath) {
  const CString product = ProductFolder();
  // The package lies inside the product folder, but only the three subfolders named below are
  // copied, so it is not copied into itself.
  const CString package =
      product + u"\\" + OrbCommon::FormatTime(u"TavvoKelmoDrive_SupportPackage_%Year%Month%Day%Hour%Minute%Second");
  if (!MakeFolder(package)) {
    ReportLog::Warning(u"Failed to create destination directory");
    return false;
  }
  // Each name has a backslash at both ends: the source keeps the last one, as CopyFolder expects,
  // and the destination loses it.
  for (const char16_t* name : {u"\\Logs\\", u"\\Accounts\\", u"\\tessel\\"}) {
    CString sub = package + name;
    sub.Delete(sub.GetLength() - 1);
    if (!MakeFolder(sub)) {
      ReportLog::Warning(u"Failed to create destination subdirectory");
      continue;
    }
    CopyFolder(product + name, sub);
  }
  // This has to run before the compression, or the zip would hold the account files as they were
  // copied.
  ClearAccountSecretsBelow(package + u"\\Accounts");
  zipPath = package + u".zip";
  if (!CompressFolder(package, zipPath)) {
    ReportLog::Warning(u"Failed to create zip file");
    return false;
  }
  // The zip is complete at this point, so a folder left behind is only worth a warning.
  if (!OrbRDeleteFile(package)) ReportLog::Warning(u"Failed to remove directory after compression");
  return true;
}

// The source must end in a backslash and the destination must not; the recursive call keeps to
// this. An entry that fails is skipped over and the walk goes on.
void CSupportPackageTask::CopyFolder(const CString& source, const CString& destination) {
  WIN32_FIND_DATAW data{};
  const HANDLE find = FindFirstFileW(source + u"*", &data);
  if (find == INVALID_HANDLE_VALUE) {
    CString line;
    line.Format(u"Failed to find files in directory: %s", source.GetString());
    ReportLog::Warning(line);
    return;
  }
  do {
    const CString name(data.cFileName);
    if (name == u"." || name == u"..") continue;
    const CString from = source + name;
    const CString to = destination + u"\\" + name;
    // A directory link carries both attributes, so this test has to come before the one for
    // directories; following it could leave the folder or run in a circle.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;  // links are not followed
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // The result is not tested: a folder that could not be made shows up as warnings for the
      // files copied into it.
      CreateDirectoryW(to, nullptr);
      CopyFolder(from + u"\\", to);
    } else if (!CopyFileW(from, to, FALSE)) {
      ReportLog::Warning(u"Failed to copy file");
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

// A caller may pass the time to use; null takes the current local time. The user and computer
// names lose their blanks and are left out, with their underscore, when empty.
CString CSupportPackageTask::BuildUploadUrl(const CString& zipPath, const struct tm* localTime) {
  WCHAR name[512] = {};
  // The call takes the buffer's size in characters; when it fails the address goes without a
  // computer name.
  DWORD size = 512;
  const CString computer = GetComputerNameW(name, &size) ? WithoutBlanks(CString(name)) : CString();
  struct tm now{};
  if (localTime) {
    now = *localTime;
  } else {
    const std::time_t t = std::time(nullptr);
    localtime_r(&t, &now);
  }
  CString timeText, dateText;
  // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 are written as "200001".
  timeText.Format(u"%4d%02d%02d_%02d%02d%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min,
                  now.tm_sec);
  dateText.Format(u"%4d%02d%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
  CString url;
  url.Format(u"%s/k/rivorar/r/%s-%s_%s/Fennick-PC/Fennick_%s", m_strBaseUrl.GetString(), m_strFolderPrefix.GetString(),
             m_strFolderSuffix.GetString(), dateText.GetString(), timeText.GetString());
  if (const CString user = WithoutBlanks(m_strUserId); !user.IsEmpty()) url += u"_" + user;
  if (!computer.IsEmpty()) url += u"_" + computer;
  CString line;
  // The line is written before the query is appended, so it shows the bare address followed by
  // "/download.api".
  line.Format(u"Support package download: %s/download.api", url.GetString());
  tessel::AppLogger::get().i(Ansi(line), {});
  tessel::AppLogger::flush(0);
  const int slash = zipPath.ReverseFind(u'\\');
  // Without a backslash "slash" is -1, and Mid(0) takes the whole path as the name.
  url += u"?resourceName=" + zipPath.Mid(slash + 1) + u"&writeMode=overWrite";
  return url;
}

bool CSupportPackageTask::Upload(const CString& zipPath) {
  const CString url = BuildUploadUrl(zipPath);
  const CStringA target = OrbCommon::WideToAnsi(url);
  auto* session = static_cast<OrbNetwork::CHTTPSession*>(m_pSessionPool->GetAvailableSession(target));
  if (!session) return false;
  OrbNetwork::CHTTPSessionResult result;
  session->m_pResult = &result;
  session->SetURL(target);
  session->SetPutFile(zipPath);
  if (m_pNetworkManager->Request(session) != 0) return false;
  // The session points to the local result, so the function must not return before the request has
  // ended.
  const DWORD status = result.Wait(static_cast<int>(INFINITE));
  return status >= 200 && status <= 299;
}
