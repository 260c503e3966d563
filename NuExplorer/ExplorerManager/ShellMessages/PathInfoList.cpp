#include "NuExplorer/ExplorerManager/ShellMessages/PathInfoList.h"

#include "Platform/MFC/Archive.h"

void CPathInfoList::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << static_cast<INT32>(m_Entries.size());
    for (const auto& [path, value] : m_Entries) ar << path << value;
    return;
  }
  m_Entries.clear();
  INT32 count = 0;
  ar >> count;
  // An entry takes five bytes at least: an empty string and its number.
  if (count < 0) throw CArchiveException(CArchiveException::endOfFile);
  ar.CheckClaim(static_cast<ULONGLONG>(count), 5);
  for (INT32 i = 0; i < count; ++i) {
    std::pair<CString, INT32> entry;
    ar >> entry.first >> entry.second;
    m_Entries.push_back(std::move(entry));
  }
}
