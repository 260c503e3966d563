// The local cache file of a node open for writing: made in the server
// manager's work folder, filled from the item's previous content before the
// first write lands, streamed to a partial upload session while written from
// the front (UM_BASIC) or left whole for the close (UM_CLOSE), and handed to
// the drive's cache-file registry, a backup folder or the bin when closed.
// One per node; its operations run one at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "NuExplorer/FileManager/RangeLog.h"
#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CDrive;
class CNode;
class CPartialUploadSession;
struct EditSaveInfo;

enum UploadMode : std::int32_t { UM_NONE = 0, UM_BASIC = 1, UM_CLOSE = 2 };

// m_Settled: the upload at the file's end has not run, has put the bytes on
// the server, or has failed (the bytes go to "Backup Files" at the close).
constexpr std::int32_t kSettledNone = 0;
constexpr std::int32_t kSettledUploaded = 1;
constexpr std::int32_t kSettledFailed = 2;

// m_LastError of a prefix that could not be filled.
constexpr DWORD kFillFailed = 100010;
constexpr INT64 kUploadBlock = 0x100000;

class CFileManager {
 public:
  CFileManager(CNode* node, CDrive* drive);
  ~CFileManager();
  CFileManager(const CFileManager&) = delete;
  CFileManager& operator=(const CFileManager&) = delete;

  bool CreateFile(CString clientPath);
  bool SetFileSize(INT64 size);
  // Brings the item's previous content below m_FillLimit into the cache file.
  bool OverWriteFile();
  bool WriteFile(INT64 offset, const void* data, DWORD length, DWORD* written);
  // Reads length bytes at offset into m_pBuffer; answers the bytes read.
  DWORD ReadCache(INT64 offset, DWORD length);
  // A reader's copy of the cache file's bytes, taken under the manager's
  // lock so that no write or size change moves the file meanwhile; fewer
  // bytes at the end of the file. False when the file could not be read.
  bool ReadLocal(INT64 offset, BYTE* dest, DWORD length, DWORD* read);
  void SetEditSave(std::int32_t kind, CString owner, CString homePath);
  // A copy of the edit-save record; false when there is none.
  bool GetEditSave(EditSaveInfo& out);
  // Closes the cache file; with backup a written file is kept aside (the
  // upload was cancelled), otherwise it goes to the drive's registry.
  void Close(BOOL backup);
  // Re-targets the manager (the node's copy constructor and Assign).
  void Reset(CNode* node, CDrive* drive);

  HANDLE m_hFile = INVALID_HANDLE_VALUE;
  CString m_CachePath;
  CString m_ClientPath;
  DWORD m_CreateTick = 0;
  DWORD m_LastWriteTick = 0;
  DWORD m_NewFile = 0;
  DWORD m_UploadOnCleanup = 0;
  DWORD m_LastError = 0;
  std::int32_t m_UploadMode = UM_NONE;
  std::int32_t m_Settled = kSettledNone;
  INT64 m_FileSize = 0;
  INT64 m_EstimatedSize = 0;
  INT64 m_UploadedSize = -1;
  INT64 m_FillLimit = INT64_MAX;
  CNode* m_pNode;
  CDrive* m_pDrive;
  CRangeLog m_WriteRanges;
  EditSaveInfo* m_pEditSave = nullptr;
  std::vector<BYTE> m_pBuffer;
  CPartialUploadSession* m_pPartialUploadSession = nullptr;

 private:
  bool OverWriteLocked();
  void CloseLocked(BOOL backup);
  bool SwitchToClose(const char16_t* reason, bool cancelSession);
  bool SendBlock(INT64 position, DWORD size);

  OrbCommon::CLockObject m_Lock{CString()};
};

// Positioned reads of length bytes at offset, up to the end of the file;
// false when the file could not be read.
bool ReadFileAt(HANDLE file, INT64 offset, BYTE* dest, DWORD length, DWORD* read);

// How long a closed cache file stays in the registry: 600 seconds after
// Explorer or Robocopy wrote it, else the "cache_time" setting (seconds,
// default 28800), read once per process.
DWORD CacheFileLifetime(CString writer);
// Where a cancelled upload's file is kept: the product's local data folder,
// "Backup Files", today's date; name, else "name (n).ext" for the first free n.
CString BackupTargetPath(CString folder, CString fileName);
// A new, empty file in the folder (made when missing) under "%X_%X" of the
// thread and tick, or that name with "_n" when it is taken; the handle.
HANDLE CreateCacheFileIn(CString folder, CString* path);
// Moves a local file into today's "Backup Files" under the name (made free
// with " (n)"); false when it could not be moved.
bool MoveToBackupFiles(CString localPath, CString fileName);
// The cache files below the folder that a run left before their bytes
// reached the server (the program was killed meanwhile): each is moved to
// "Backup Files" under its drive name. The number moved.
int RescueUnuploadedCacheFiles(CString folder);
