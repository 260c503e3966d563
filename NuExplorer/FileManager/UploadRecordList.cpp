/*
 * Keeps upload records in one locked list: inserts push to the front with the current tick, so a
 * search from the front meets ever older records and can end early.
 */
#include "NuExplorer/FileManager/UploadRecordList.h"

#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "Platform/Win32/Tick.h"

void CUploadRecordList::Insert(CString path) {
  OrbCommon::CLockGuard guard(&m_lock);
  m_records.push_front({path, GetTickCount()});
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"Cache", u"UploadRecord is inserted! FilePath: %s, Tick: %d", path.GetString(),
                        static_cast<int>(m_records.front().tick));
}

std::optional<UploadRecord> CUploadRecordList::FindRecent(CString folder, CString name, DWORD maxAge) {
  OrbCommon::CLockGuard guard(&m_lock);
  const DWORD now = GetTickCount();
  for (const UploadRecord& record : m_records) {
    // Unsigned subtraction keeps the age right when the tick counter wraps: now 5 and tick
    // 0xFFFFFFFB give 10. An age equal to maxAge is already too old.
    if (maxAge != kNoAgeLimit && static_cast<DWORD>(now - record.tick) >= maxAge) return std::nullopt;
    if (!folder.IsEmpty() && !OrbCommon::IsDirectChildPath(record.path, folder)) continue;
    if (!name.IsEmpty()) {
      CString path = record.path;
      path.Replace(u'/', u'\\');
      if (OrbCommon::GetFileName(path).CompareNoCase(name) != 0) continue;
    }
    return record;
  }
  return std::nullopt;
}
