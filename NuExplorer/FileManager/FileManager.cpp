/*
 * Keeps the bytes written to a drive file in a local cache file and decides how they go up: in
 * blocks while they arrive in order, or whole at the close. CreateFile makes the cache file and a
 * note beside it; WriteFile fetches old content if needed, stores the new bytes and drives the
 * upload mode. CloseLocked passes the cache file on, backs it up or deletes it, then resets the
 * manager for the next file. The public steps take m_Lock; OverWriteLocked, SwitchToClose,
 * ReadCache, SendBlock and CloseLocked expect it held. A note left by a run that ended early leads
 * RescueUnuploadedCacheFiles to its bytes.
 */
#include "NuExplorer/FileManager/FileManager.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "NuExplorer/FileManager/CacheFileManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/EditSaveManager.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/ServerManager/PartialUploadSession.h"
#include "NuCommon/ProductRegistryKey.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "OrbCommon/FileUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/SystemFolders.h"
#include "OrbCommon/TimeText.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Tick.h"

namespace {

constexpr DWORD kAttributeHidden = 0x2;
// The SendData error that is logged as a mere warning when the network is down.
constexpr DWORD kSendFailed = 64;
constexpr int kCreateAttempts = 64;
// Eight characters long; RescueIn tests and cuts that same count.
const char16_t kPendingNote[] = u".pending";
const char16_t kBackupFolder[] = u"Tavvo Kelmo Drive\\Backup Files\\";

// Writers that rewrite files in place or out of order: their files go up
// whole at the close.
constexpr const char16_t* kCloseWriters[] = {u"\\Microsoft Office", u"\\Adobe\\", u"\\Autodesk\\",
                                             u"\\Corel\\",          u"\\EXCEL.EXE", u"\\Bandizip.exe",
                                             u"\\Hwp.exe",          u"\\auirender.exe", u"\\msedge.exe"};

bool IsExplorerOrRobocopy(const CString& writer) {
  return OrbCommon::IsEqualNoCase(writer, OrbCommon::GetExplorerExePath()) ||
         OrbCommon::IsEqualNoCase(writer, OrbCommon::GetRobocopyExePath());
}

// "~$x.xlsx", "~$x.ppt", "~$x.pptx".
bool IsOfficeLockName(CString name) {
  const int dot = name.ReverseFind(u'.');
  const CString base = dot < 0 ? name : name.Left(dot);
  CString extension = dot < 0 ? CString() : name.Mid(dot + 1);
  extension.MakeLower();
  // Needs at least one character after "~$", so "~$.xlsx" does not count.
  return base.GetLength() >= 3 && base.Left(2) == u"~$" &&
         (extension == u"xlsx" || extension == u"ppt" || extension == u"pptx");
}

// Moving past the end is allowed; SetFileSize uses that to make a file longer.
bool MoveFilePointerTo(HANDLE file, INT64 offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  return SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != FALSE;
}

// Copies the first length bytes of source over the start of target (the
// whole source when it is shorter).
bool CopyPrefixInto(const CString& source, HANDLE target, INT64 length) {
  HANDLE in = CreateFileW(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  // The target's pointer starts at 0 and ends behind the copied bytes; callers must set it again
  // before they use it.
  bool ok = MoveFilePointerTo(target, 0);
  std::vector<BYTE> chunk(kUploadBlock);
  while (ok && length > 0) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<INT64>(length, kUploadBlock));
    if (!ReadFile(in, chunk.data(), want, &got, nullptr)) ok = false;
    // Reaching the source's end early is no failure, a failed read is.
    if (!ok || got == 0) break;
    DWORD put = 0;
    if (!::WriteFile(target, chunk.data(), got, &put, nullptr) || put != got) ok = false;
    length -= got;
  }
  CloseHandle(in);
  return ok;
}

// The default stands when the key or value is missing, or the value is not a DWORD.
DWORD ReadCacheTime() {
  HKEY key = nullptr;
  DWORD value = 28800;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
  DWORD type = 0, data = 0, size = sizeof(data);
  if (RegQueryValueExW(key, u"cache_time", nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size) == ERROR_SUCCESS &&
      type == REG_DWORD)
    value = data;
  RegCloseKey(key);
  return value;
}

}  // namespace

DWORD CacheFileLifetime(CString writer) {
  if (IsExplorerOrRobocopy(writer)) return 600;
  // Read from the registry once per run, at the first call for another writer; a later change has
  // no effect until the next start.
  static const DWORD cacheTime = ReadCacheTime();
  return cacheTime;
}

// Never picks a name in use: with "a.txt" taken it tries "a (1).txt", then "a (2).txt". A name
// without a dot gets the number at its end.
CString BackupTargetPath(CString folder, CString fileName) {
  CString target = OrbCommon::CombinePath(folder, fileName, u"\\");
  if (GetFileAttributesW(target) == INVALID_FILE_ATTRIBUTES) return target;
  const int dot = fileName.ReverseFind(u'.');
  const CString base = dot < 0 ? fileName : fileName.Left(dot);
  const CString extension = dot < 0 ? CString() : fileName.Mid(dot);
  for (int n = 1;; ++n) {
    CString name;
    name.Format(u"%s (%d)", base.GetString(), n);
    target = OrbCommon::CombinePath(folder, name + extension, u"\\");
    if (GetFileAttributesW(target) == INVALID_FILE_ATTRIBUTES) return target;
  }
}

// Returns INVALID_HANDLE_VALUE on failure, with the last name tried left in *path.
HANDLE CreateCacheFileIn(CString folder, CString* path) {
  ::CreateDirectories(folder);
  // A name already taken may be another node's open cache file: a new name
  // is made instead of deleting it.
  HANDLE file = INVALID_HANDLE_VALUE;
  const DWORD thread = GetCurrentThreadId(), tick = GetTickCount();
  for (int attempt = 0; attempt < kCreateAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
    // Thread 0x1A4 at tick 0x5F00 gives "1A4_5F00", and if that is taken "1A4_5F00_1".
    if (attempt == 0)
      path->Format(u"%s\\%X_%X", folder.GetString(), thread, tick);
    else
      path->Format(u"%s\\%X_%X_%d", folder.GetString(), thread, tick, attempt);
    // CREATE_NEW tests and creates in one step, so two callers cannot end up with the same file.
    file = CreateFileW(*path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Another name helps only when this one was taken; any other error would come back at each
    // attempt.
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
      break;
  }
  return file;
}

// Moves the file into a folder for the current day and answers false when the move fails.
bool MoveToBackupFiles(CString localPath, CString fileName) {
  const CString folder =
      OrbCommon::GetLocalAppDataPath(CString(kBackupFolder) + OrbCommon::FormatTime(u"%Year-%Month-%Day"));
  ::CreateDirectories(folder);
  // The work folder may lie on another file system than the backups.
  return MoveFileExW(localPath, BackupTargetPath(folder, fileName), MOVEFILE_COPY_ALLOWED) != FALSE;
}

namespace {

void RescueIn(const CString& folder, int& moved) {
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW(folder + u"\\*", &found);
  if (find == INVALID_HANDLE_VALUE) return;
  // Collected first and handled after the search is closed, so that moves and deletes do not
  // disturb the walk.
  std::vector<CString> notes, folders;
  do {
    const CString name(found.cFileName);
    if (name == u"." || name == u"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      folders.push_back(folder + u"\\" + name);
    else if (name.GetLength() > 8 && name.Right(8) == kPendingNote)
      notes.push_back(folder + u"\\" + name);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  for (const CString& note : notes) {
    // "1A4_5F00.pending" belongs to the cache file "1A4_5F00" in the same folder.
    const CString cache = note.Left(note.GetLength() - 8);
    CString clientPath = ::ReadTextFile(note);
    // With one kind of separator the part behind the last backslash is the file's name.
    clientPath.Replace(u'/', u'\\');
    CString name = clientPath.Mid(clientPath.ReverseFind(u'\\') + 1);
    // An empty name or a dot name would point at a folder, not at a file in it.
    if (name.IsEmpty() || name == u"." || name == u"..") name = u"Untitled";
    // A missing or empty cache file holds nothing to keep; its note is just deleted.
    if (GetFileAttributesW(cache) != INVALID_FILE_ATTRIBUTES && ::GetFileSizeByPath(cache) > 0) {
      if (MoveToBackupFiles(cache, name)) {
        ++moved;
        OrbCommon::WriteLog(u"Write", u"Unuploaded file kept: %s", clientPath.GetString());
      } else {
        OrbCommon::WriteLog(u"Error", u"Backup fails. Path: %s, %d", clientPath.GetString(), GetLastError());
        // The note stays, so the next call finds the file again.
        continue;
      }
    }
    // Deleted after the move: a run ending in between leaves a note without a file, which the next
    // call clears away.
    DeleteFileW(note);
  }
  for (const CString& sub : folders) RescueIn(sub, moved);
}

}  // namespace

// Returns how many files were moved. Call it before files are opened for writing in this folder,
// since the note of an open file looks the same as one left behind.
int RescueUnuploadedCacheFiles(CString folder) {
  int moved = 0;
  RescueIn(folder, moved);
  return moved;
}

CFileManager::CFileManager(CNode* node, CDrive* drive) : m_pNode(node), m_pDrive(drive) {}

// Counts as a close without backup, so the node and drive must still be valid: the cache file may
// be registered under the node's id.
CFileManager::~CFileManager() { Close(FALSE); }

// Changes the two pointers and nothing else; an open cache file stays open.
void CFileManager::Reset(CNode* node, CDrive* drive) {
  m_pNode = node;
  m_pDrive = drive;
}

bool CFileManager::CreateFile(CString clientPath) {
  OrbCommon::CLockGuard guard(&m_Lock);
  CString folder = m_pDrive && m_pDrive->m_pServerManager ? m_pDrive->m_pServerManager->m_strWorkFolder : CString();
  CString path;
  HANDLE file = CreateCacheFileIn(folder, &path);
  if (file == INVALID_HANDLE_VALUE) {
    OrbCommon::WriteLog(u"Error", u"CFileManager::CreateFile fails : %d", GetLastError());
    return false;
  }
  // Names the drive path while the bytes may not have reached the server:
  // a run that ends without closing the file leaves it for the next one.
  const std::string target = "\xEF\xBB\xBF" + Platform::Utf16ToUtf8(clientPath.GetString());
  ::WriteFileData(path + kPendingNote, reinterpret_cast<const BYTE*>(target.data()),
                  static_cast<std::int64_t>(target.size()));
  // The fields are set after the file exists, so a failed create leaves the manager as it was.
  m_hFile = file;
  m_CachePath = path;
  m_ClientPath = clientPath;
  // Holds one upload block, which is the most ReadCache can deliver at a time.
  m_pBuffer.assign(static_cast<std::size_t>(kUploadBlock), 0);
  m_CreateTick = GetTickCount();
  // Hidden files skip the writer test and keep their upload mode.
  if (m_pNode && !(m_pNode->m_Attributes & kAttributeHidden) && m_pDrive) {
    const CString writer = OrbCommon::DevicePathToDosPath(CString(m_pDrive->GetOriginatorProcessName().c_str()));
    // The file manager and the copy tool stay open to upload in blocks.
    if (!IsExplorerOrRobocopy(writer)) {
      for (const char16_t* name : kCloseWriters) {
        if (writer.Find(name) < 0) continue;
        // This mode keeps WriteFile from opening an upload session.
        m_UploadMode = UM_CLOSE;
        if (writer.Find(u"\\POWERPNT.EXE") >= 0 || writer.Find(u"\\CorelDRW.exe") >= 0) m_UploadOnCleanup = 1;
        break;
      }
    }
  }
  return true;
}

bool CFileManager::SetFileSize(INT64 size) {
  OrbCommon::CLockGuard guard(&m_Lock);
  OrbCommon::WriteLog(u"Write", u"SetFileSize: %lld", size);
  if (m_hFile != INVALID_HANDLE_VALUE && MoveFilePointerTo(m_hFile, size) && SetEndOfFile(m_hFile)) {
    m_FileSize = size;
    // Old content beyond the new end need not be fetched: a limit of 10 MB cut to 4 MB fetches 4
    // MB, and a size of 0 fetches nothing. Growing the file does not raise the limit.
    if (size < m_FillLimit) m_FillLimit = size;
    return true;
  }
  // Checked after the failure and for the log alone; the answer is false either way.
  ULARGE_INTEGER free{};
  if (GetDiskFreeSpaceExW(u"C:\\", &free, nullptr, nullptr) && static_cast<INT64>(free.QuadPart) < size)
    OrbCommon::WriteLog(u"Error", u"Not enough C Hard disk free size!");
  return false;
}

bool CFileManager::OverWriteFile() {
  OrbCommon::CLockGuard guard(&m_Lock);
  return OverWriteLocked();
}

// Brings the old content into the cache file before the first change. m_FillLimit is the number of
// leading bytes still missing, INT64_MAX when no size was ever set.
bool CFileManager::OverWriteLocked() {
  if (m_FillLimit < 1) return true;
  OrbCommon::WriteLog(u"Write", u"Overwriting start! Size: %I64d", m_FillLimit);
  bool filled = false;
  if (m_pNode && m_pDrive) {
    if (auto entry = m_pDrive->m_CacheFileManager.GetCacheFile(m_pNode->m_ID)) {
      // File times count 100 ns units; comparing whole seconds treats 25000000 and 29999999 as
      // equal, since both give 2.
      const auto seconds = [](ULONGLONG fileTime) { return fileTime / 10000000ULL; };
      if (static_cast<ULONGLONG>(entry->m_llSize) == m_pNode->GetFileSize() &&
          seconds(entry->m_WriteTime) == seconds(m_pNode->GetLastWriteTime())) {
        // When the copy fails, filled stays false and the download below starts over from offset
        // 0.
        filled = CopyPrefixInto(entry->m_strLocalPath, m_hFile, m_FillLimit);
      } else {
        OrbCommon::WriteLog(u"Write", u"\tCacheFile is invalid.");
        // A stale entry is dropped so that later opens do not compare with it again.
        m_pDrive->m_CacheFileManager.Remove(m_pNode->m_ID);
      }
    }
  }
  if (!filled) {
    // The last offset is inclusive: a limit of 4096 asks for bytes 0 to 4095. INT64_MAX stays as
    // it is and asks for everything.
    const INT64 last = m_FillLimit == INT64_MAX ? INT64_MAX : m_FillLimit - 1;
    if (m_FillLimit == INT64_MAX)
      OrbCommon::WriteLog(u"Write", u"OverwriteSize Abnormal(Path: %s, Size: %I64d, %I64d)", m_ClientPath.GetString(),
                          m_FileSize, m_pNode ? static_cast<INT64>(m_pNode->GetFileSize()) : 0);
    CServerManager* server = m_pDrive ? m_pDrive->m_pServerManager : nullptr;
    // The download writes into the cache file by its path, from offset 0.
    if (!server || server->GET(m_ClientPath, m_CachePath, 0, last) == 0) {
      OrbCommon::WriteLog(u"Error", u"Overwriting fails. Path: %s, %s in %s %d", m_ClientPath.GetString(),
                          ORB_LOG_WHERE);
      // While m_LastError holds this value WriteFile refuses further writes, so new bytes never
      // mix with content that was not fetched.
      m_LastError = kFillFailed;
      return false;
    }
    // A size never set is the downloaded item's: cutting the file at 0
    // would drop the content just fetched.
    LARGE_INTEGER downloaded{};
    if (m_FillLimit == INT64_MAX && GetFileSizeEx(m_hFile, &downloaded)) m_FileSize = downloaded.QuadPart;
  }
  if (!MoveFilePointerTo(m_hFile, m_FileSize)) {
    OrbCommon::WriteLog(u"Error", u"SetFilePointerEx fails. Path: %s, %s in %s %d", m_ClientPath.GetString(),
                        ORB_LOG_WHERE);
    m_LastError = kFillFailed;
    return false;
  }
  if (!SetEndOfFile(m_hFile)) {
    OrbCommon::WriteLog(u"Error", u"SetEndOfFile fails. Path: %s, %s in %s %d", m_ClientPath.GetString(),
                        ORB_LOG_WHERE);
    m_LastError = kFillFailed;
    return false;
  }
  // Set after full success only, so a failed fill can be tried again through OverWriteFile.
  m_FillLimit = 0;
  return true;
}

// Gives up uploading in blocks and leaves the file to go up whole. Returns true because the bytes
// are already in the cache file, and WriteFile passes that on as its own answer.
bool CFileManager::SwitchToClose(const char16_t* reason, bool cancelSession) {
  OrbCommon::WriteLog(u"Write", u"UM_CLOSE Change(Path:%s, Process:%s) - Because %s", m_ClientPath.GetString(),
                      m_pNode ? m_pNode->m_SnapshotOwner.GetString() : u"", reason);
  if (cancelSession && m_pPartialUploadSession) {
    m_pPartialUploadSession->Cancel();
    delete m_pPartialUploadSession;
    m_pPartialUploadSession = nullptr;
  }
  // Marks the file as not uploaded; in this mode WriteFile takes 0 or more as already uploaded.
  m_UploadedSize = -1;
  m_UploadMode = UM_CLOSE;
  return true;
}

// Reads into m_pBuffer, never more than its size, and returns fewer bytes at the file's end or on
// an error. It moves the file pointer, so a write must set the pointer first.
DWORD CFileManager::ReadCache(INT64 offset, DWORD length) {
  length = std::min<DWORD>(length, static_cast<DWORD>(m_pBuffer.size()));
  if (!MoveFilePointerTo(m_hFile, offset)) return 0;
  DWORD total = 0;
  while (total < length) {
    DWORD got = 0;
    if (!ReadFile(m_hFile, m_pBuffer.data() + total, length - total, &got, nullptr) || got == 0) break;
    total += got;
  }
  return total;
}

// Reads at a given offset and repeats until the length is met. Reaching the end is a success with
// fewer bytes, so a start past the end gives true and 0.
bool ReadFileAt(HANDLE file, INT64 offset, BYTE* dest, DWORD length, DWORD* read) {
  *read = 0;
  while (*read < length) {
    OVERLAPPED at{};
    const INT64 position = offset + *read;
    // The 64-bit position is split in two: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    at.u.s.Offset = static_cast<DWORD>(position & 0xFFFFFFFF);
    at.u.s.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD got = 0;
    if (!ReadFile(file, dest + *read, length - *read, &got, &at)) return GetLastError() == ERROR_HANDLE_EOF;
    if (got == 0) break;
    *read += got;
  }
  return true;
}

// Waits for a running write to finish, and answers false when no cache file is open.
bool CFileManager::ReadLocal(INT64 offset, BYTE* dest, DWORD length, DWORD* read) {
  OrbCommon::CLockGuard guard(&m_Lock);
  *read = 0;
  if (m_hFile == INVALID_HANDLE_VALUE) return false;
  return ReadFileAt(m_hFile, offset, dest, length, read);
}

// Sends one piece from the cache file and needs an open session. A failure is kept in m_LastError,
// and the caller must not advance m_UploadedSize.
bool CFileManager::SendBlock(INT64 position, DWORD size) {
  ReadCache(position, size);
  OrbCommon::WriteLog(u"Write", u"SendData Position: %I64d, Size: %d", position, static_cast<int>(size));
  const int error = m_pPartialUploadSession->SendData(m_pBuffer.data(), size);
  if (error == 0) return true;
  const bool offline = error == static_cast<int>(kSendFailed) && !NetworkLibrary::IsNetworkAvailableCached();
  OrbCommon::WriteLog(offline ? u"Warn" : u"Error", u"SendData Error: %d", error);
  m_LastError = static_cast<DWORD>(error);
  return false;
}

// Stores the bytes locally, then sends whatever has become ready. False can also mean an upload
// error: *written then still tells how many bytes the cache file took.
bool CFileManager::WriteFile(INT64 offset, const void* data, DWORD length, DWORD* written) {
  OrbCommon::CLockGuard guard(&m_Lock);
  OrbCommon::WriteLog(u"Write", u"CFileManager::WriteFile");
  if (written) *written = 0;
  if (m_LastError == kFillFailed) return false;
  // Must come before the write: the fill starts at offset 0 and would overwrite the new bytes.
  if (m_FillLimit != 0 && !OverWriteLocked()) return false;
  DWORD done = 0;
  if (!MoveFilePointerTo(m_hFile, offset) || !::WriteFile(m_hFile, data, length, &done, nullptr)) return false;
  if (written) *written = done;
  m_WriteRanges.Add(offset, done);
  // Uploading in blocks goes no further than this prefix.
  const INT64 prefix = m_WriteRanges.WrittenPrefix();
  OrbCommon::WriteLog(u"Write", u"OriginSize: %I64d, FileSize: %I64d", prefix, m_FileSize);

  // Files of up to one block never open a session and stay in UM_NONE.
  if (m_UploadMode == UM_NONE && prefix > kUploadBlock) {
    OrbCommon::WriteLog(u"Write", u"UM_BASIC Start, m_EstimatedSize & m_FileSize: %I64d", m_FileSize);
    // The size is fixed here; a later difference ends the upload in blocks.
    m_EstimatedSize = m_FileSize;
    // The application extends the file as it writes: its end is unknown.
    if (prefix == m_FileSize) return SwitchToClose(u"Growing File Size", false);
    std::int32_t error = 0;
    m_pPartialUploadSession = m_pDrive && m_pDrive->m_pServerManager
                                  ? m_pDrive->m_pServerManager->CreatePartialUploadSession(m_ClientPath, m_FileSize,
                                                                                           &error, nullptr)
                                  : nullptr;
    m_LastError = static_cast<DWORD>(error);
    if (!m_pPartialUploadSession) {
      SwitchToClose(u"Partial Upload Session", false);
      return false;
    }
    m_UploadMode = UM_BASIC;
    m_UploadedSize = 0;
  }

  if (m_UploadMode == UM_BASIC) {
    if (!m_pPartialUploadSession) return SwitchToClose(u"m_pPartialUploadSession is NULL", false);
    // The session only moves forward, so a change to bytes already sent can reach the server only
    // in a whole upload.
    if (offset < m_UploadedSize) return SwitchToClose(u"Previous Write", true);
    // Nothing to send yet: neither a full block nor the file's end has been reached.
    if (prefix < m_UploadedSize + kUploadBlock && prefix < m_EstimatedSize) return m_LastError == 0;
    if (m_FileSize != m_EstimatedSize) return SwitchToClose(u"FileSize changes", true);
    if (prefix - m_UploadedSize > kUploadBlock - 1) {
      // With block size B, a prefix of 2.5 B and nothing sent, this gives 2 blocks; the remaining
      // half waits for more data or for the end.
      const INT64 blocks = (prefix - m_UploadedSize) / kUploadBlock;
      for (INT64 i = 0; i < blocks; ++i) {
        if (!SendBlock(m_UploadedSize, static_cast<DWORD>(kUploadBlock))) return false;
        // Advanced after a successful send, so a failed block is not counted as sent.
        m_UploadedSize += kUploadBlock;
      }
    }
    if (prefix == m_EstimatedSize) {
      // A file of 2.5 B has a tail of half a block. An exact multiple has none and goes straight
      // to Finish.
      const DWORD tail = static_cast<DWORD>(prefix % kUploadBlock);
      OrbCommon::WriteLog(u"Write", u"UM_BASIC Final Upload: %d", static_cast<int>(tail));
      // The block loop sent the whole blocks; what remains is the tail.
      if (tail != 0 && m_UploadedSize < prefix) {
        if (!SendBlock(m_UploadedSize, tail)) return false;
        m_UploadedSize += tail;
      }
      m_LastError = static_cast<DWORD>(m_pPartialUploadSession->Finish());
      if (m_LastError != 0) m_pPartialUploadSession->Cancel();
      delete m_pPartialUploadSession;
      // The mode stays UM_BASIC, so a further write finds no session and switches to a whole
      // upload.
      m_pPartialUploadSession = nullptr;
    }
  }

  if (m_UploadMode == UM_CLOSE && m_UploadedSize >= 0) {
    OrbCommon::WriteLog(u"Write", u"%s : WriteFile after UploadFile", m_ClientPath.GetString());
    // This write makes the uploaded copy out of date, so the file counts as not uploaded again.
    m_UploadedSize = -1;
    return true;
  }
  return m_LastError == 0;
}

// Reuses the manager's one record. The drive's map holds just a pointer to it; this object owns it
// and deletes it at the close.
void CFileManager::SetEditSave(std::int32_t kind, CString owner, CString homePath) {
  OrbCommon::CLockGuard guard(&m_Lock);
  if (!m_pEditSave) m_pEditSave = new EditSaveInfo;
  m_pEditSave->kind = kind;
  m_pEditSave->owner = owner;
  m_pEditSave->homePath = homePath;
  m_pEditSave->tick = GetTickCount();
  if (m_pDrive && m_pNode) m_pDrive->m_EditSaveManager.Insert(m_pNode->m_ClientPath, m_pEditSave);
}

bool CFileManager::GetEditSave(EditSaveInfo& out) {
  OrbCommon::CLockGuard guard(&m_Lock);
  if (!m_pEditSave) return false;
  // The caller gets a copy, which stays valid when a close deletes the record.
  out = *m_pEditSave;
  return true;
}

void CFileManager::Close(BOOL backup) {
  OrbCommon::CLockGuard guard(&m_Lock);
  CloseLocked(backup);
}

// Without a backup the cache file goes to the drive's read cache, or is deleted when it cannot be
// kept there. Calling it with no file open just resets the fields.
void CFileManager::CloseLocked(BOOL backup) {
  if (m_hFile != INVALID_HANDLE_VALUE) {
    CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
    CString name = m_ClientPath;
    name.Replace(u'/', u'\\');
    name = name.Mid(name.ReverseFind(u'\\') + 1);
    if (backup) {
      // An empty file or an editor's lock file holds no work worth a backup.
      if (m_FileSize == 0 || IsOfficeLockName(name)) {
        DeleteFileW(m_CachePath);
      } else {
        if (!MoveToBackupFiles(m_CachePath, name))
          OrbCommon::WriteLog(u"Error", u"Backup fails. Path: %s, %d", m_ClientPath.GetString(), GetLastError());
      }
    } else if (!m_pNode || !m_pDrive || (m_pNode->m_Attributes & kAttributeHidden) || m_pNode->m_ID.IsEmpty()) {
      // Without an id there is no key to keep the file under.
      DeleteFileW(m_CachePath);
    } else {
      // The writer decides how long the cached file is kept; if the node names none, the process
      // behind the current request is used.
      CString writer = m_pNode->m_SnapshotOwner;
      if (writer.IsEmpty())
        writer = OrbCommon::DevicePathToDosPath(CString(m_pDrive->GetOriginatorProcessName().c_str()));
      // The size and write time stored here are what OverWriteLocked later compares to see whether
      // the copy still fits.
      m_pDrive->m_CacheFileManager.Insert(m_pNode->m_ID, m_CachePath, static_cast<INT64>(m_pNode->GetFileSize()),
                                          m_pNode->GetLastWriteTime(), CacheFileLifetime(writer));
    }
  }
  // Removed after the file has been dealt with, so a run ending earlier still leaves the note to
  // find it by.
  if (!m_CachePath.IsEmpty()) DeleteFileW(m_CachePath + kPendingNote);
  m_CachePath.Empty();
  m_ClientPath.Empty();
  m_CreateTick = m_LastWriteTick = m_NewFile = m_UploadOnCleanup = m_LastError = 0;
  m_UploadMode = UM_NONE;
  m_Settled = kSettledNone;
  m_FileSize = m_EstimatedSize = 0;
  m_UploadedSize = -1;
  // The next file starts with its old content unknown, so all of it is fetched unless SetFileSize
  // lowers the limit.
  m_FillLimit = INT64_MAX;
  m_WriteRanges.Clear();
  m_pBuffer.clear();
  // Clearing keeps the memory; this asks for it back while no file is open.
  m_pBuffer.shrink_to_fit();
  delete m_pPartialUploadSession;
  m_pPartialUploadSession = nullptr;
  if (m_pEditSave) {
    // Taken out of the map before the delete, so a search cannot meet a freed record.
    if (m_pDrive && m_pNode) m_pDrive->m_EditSaveManager.Remove(m_pNode->m_ClientPath);
    delete m_pEditSave;
    m_pEditSave = nullptr;
  }
}
