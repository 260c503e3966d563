/*
 * Maps client paths to save-step records under the map's own lock. CFileManager adds its record
 * when a step begins and removes it before deleting it.
 */
#include "NuExplorer/FileManager/EditSaveManager.h"

#include "OrbCommon/LegacyLog.h"

namespace {
const CString kTag = u"EditSave";
}

void CEditSaveManager::Insert(CString path, EditSaveInfo* record) {
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(kTag, u"CEditSaveManager::Insert - Path: %s", path.GetString());
  m_map.SetAt(path, record);
}

// Removing a path that has no record is harmless and is not logged.
void CEditSaveManager::Remove(CString path) {
  OrbCommon::CLockGuard guard(m_map.Lock());
  if (m_map.RemoveKey(path) && OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(kTag, u"CEditSaveManager::Remove - Path: %s", path.GetString());
}

// Walks the whole map, because the owner and home path are not its key.
EditSaveInfo* CEditSaveManager::Find(CString owner, CString homePath) {
  OrbCommon::CLockGuard guard(m_map.Lock());
  for (auto& [path, record] : m_map.Map())
    if (record && record->kind == EM_SPECIFIC_CHANGE && record->owner == owner && record->homePath == homePath)
      return record;
  return nullptr;
}
