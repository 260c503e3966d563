// The drive's local copies of server files by resource ID, each with the
// size and write time it had, a lifetime after its last use and the number
// of IDs that share it.
//
// Entries are handed out as shared pointers: a caller keeps reading one that
// another thread removes or lets expire. The local file is deleted when its
// last ID lets it go; the handle is closed when its last holder does.
#pragma once

#include <atomic>
#include <map>
#include <memory>

#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CCacheFile {
 public:
  CCacheFile(CString localPath, INT64 size, ULONGLONG writeTime, DWORD lifetime, DWORD lastAccess)
      : m_strLocalPath(localPath), m_llSize(size), m_WriteTime(writeTime), m_dwLifetime(lifetime),
        m_dwLastAccess(lastAccess) {}
  ~CCacheFile();
  CCacheFile(const CCacheFile&) = delete;
  CCacheFile& operator=(const CCacheFile&) = delete;

  // Drops one ID's reference; the last deletes the local file. Called by the
  // registry under its lock.
  void Release();

  std::atomic<HANDLE> m_hFile{INVALID_HANDLE_VALUE};
  const CString m_strLocalPath;
  const INT64 m_llSize;
  const ULONGLONG m_WriteTime;
  const DWORD m_dwLifetime;  // seconds after the last access
  std::atomic<DWORD> m_dwLastAccess;
  std::atomic<LONG> m_lReferences{1};
};

class CCacheFileManager {
 public:
  CCacheFileManager() = default;
  ~CCacheFileManager() { Clear(); }
  CCacheFileManager(const CCacheFileManager&) = delete;
  CCacheFileManager& operator=(const CCacheFileManager&) = delete;

  void Insert(CString id, CString localPath, INT64 size, ULONGLONG writeTime, DWORD lifetimeSeconds);
  // Shares source's entry with destination.
  void Copy(CString sourceId, CString destinationId);
  void Remove(CString id);
  // Renews the entry's last access; null when absent or expired.
  std::shared_ptr<CCacheFile> GetCacheFile(CString id);
  void Clear();

 private:
  void RemoveExpired();
  void RemoveLocked(const CString& id);

  OrbCommon::CLockObject m_lock{CString()};
  std::map<CString, std::shared_ptr<CCacheFile>> m_map;
};
