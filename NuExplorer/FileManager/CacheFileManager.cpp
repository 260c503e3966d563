/*
 * Maps resource IDs to local cache files, where several IDs may share one CCacheFile. The public
 * operations take m_lock; RemoveExpired and RemoveLocked expect it held. Expiry has no timer: it
 * happens only during Insert, Copy, Remove and GetCacheFile. m_lReferences counts IDs and decides
 * when the local file is deleted, while the shared pointers decide when the object and its handle
 * go.
 */
#include "NuExplorer/FileManager/CacheFileManager.h"

#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathUtil.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Tick.h"

namespace {
const CString kTag = u"Cache";
}

CCacheFile::~CCacheFile() {
  HANDLE handle = m_hFile.exchange(INVALID_HANDLE_VALUE);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

void CCacheFile::Release() {
  // fetch_sub returns the count before the drop, so 1 means the last ID. With two IDs the calls
  // see 2, then 1, and only the second deletes the file.
  if (m_lReferences.fetch_sub(1) == 1) OrbCommon::RemoveFile(m_strLocalPath);
}

void CCacheFileManager::RemoveExpired() {
  const DWORD now = GetTickCount();
  for (auto it = m_map.begin(); it != m_map.end();) {
    CCacheFile& file = *it->second;
    // Unsigned subtraction survives the wrap of the 32-bit tick: last access 0xFFFFFFF0 and now
    // 0x10 give 32 ms. With a lifetime of 60 the entry stays at 60000 ms and goes at 60001.
    if (static_cast<DWORD>(now - file.m_dwLastAccess.load()) > static_cast<DWORD>(file.m_dwLifetime * 1000u)) {
      if (OrbCommon::g_logOutputFlags)
        OrbCommon::WriteLog(kTag, u"CCacheFileManager::Remove by Update - ID: %s", it->first.GetString());
      file.Release();
      it = m_map.erase(it);
    } else {
      ++it;
    }
  }
}

void CCacheFileManager::RemoveLocked(const CString& id) {
  RemoveExpired();
  auto it = m_map.find(id);
  if (it == m_map.end()) return;
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(kTag, u"CCacheFileManager::Remove - ID: %s", id.GetString());
  it->second->Release();
  m_map.erase(it);
}

void CCacheFileManager::Insert(CString id, CString localPath, INT64 size, ULONGLONG writeTime,
                               DWORD lifetimeSeconds) {
  OrbCommon::CLockGuard guard(&m_lock);
  // An entry already under this ID must give up its reference first; overwriting the map slot
  // alone would leave its local file on disk.
  RemoveLocked(id);
  auto file = std::make_shared<CCacheFile>(localPath, size, writeTime, lifetimeSeconds, GetTickCount());
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(kTag, u"CCacheFileManager::Insert - ID: %s, LocalPath: %s, Size: %I64d", id.GetString(),
                        localPath.GetString(), size);
  m_map[id] = std::move(file);
}

void CCacheFileManager::Copy(CString sourceId, CString destinationId) {
  // Otherwise the removal below would drop the source itself.
  if (sourceId == destinationId) return;
  OrbCommon::CLockGuard guard(&m_lock);
  RemoveLocked(destinationId);
  // Looked up only after RemoveLocked, whose expiry sweep may erase the source. The destination
  // stays removed even then.
  auto it = m_map.find(sourceId);
  if (it == m_map.end()) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(kTag, u"CCacheFileManager::Copy - CacheFile doesn't exist. SourceID: %s, DestID: %s",
                          sourceId.GetString(), destinationId.GetString());
    return;
  }
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(kTag, u"CCacheFileManager::Copy - SourceID: %s, DestID: %s", sourceId.GetString(),
                        destinationId.GetString());
  it->second->m_lReferences.fetch_add(1);
  m_map[destinationId] = it->second;
}

void CCacheFileManager::Remove(CString id) {
  OrbCommon::CLockGuard guard(&m_lock);
  RemoveLocked(id);
}

std::shared_ptr<CCacheFile> CCacheFileManager::GetCacheFile(CString id) {
  OrbCommon::CLockGuard guard(&m_lock);
  RemoveExpired();
  auto it = m_map.find(id);
  if (it == m_map.end()) return nullptr;
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(kTag, u"CCacheFileManager::GetCacheFile - ID: %s", id.GetString());
  // Renews the entry for the other IDs that share it too.
  it->second->m_dwLastAccess = GetTickCount();
  return it->second;
}

void CCacheFileManager::Clear() {
  OrbCommon::CLockGuard guard(&m_lock);
  for (auto& [id, file] : m_map) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(kTag, u"CCacheFileManager::Remove by Clear - ID: %s", id.GetString());
    file->Release();
  }
  m_map.clear();
}
