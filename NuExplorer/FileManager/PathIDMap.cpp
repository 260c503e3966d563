/*
 * Keeps two lookup tables, from client path to resource ID and from resource ID to a "|"-joined
 * list of paths. Paths are lower-cased before they are stored or compared, so lookups ignore case;
 * IDs are used exactly as given. Each table has its own lock, and the two are not updated together
 * here.
 */
#include "NuExplorer/FileManager/PathIDMap.h"

#include "OrbCommon/PathText.h"

CString CPathIDMap::Lookup(CString path, std::int32_t* type) {
  path.MakeLower();
  OrbCommon::CLockGuard guard(&m_lock);
  auto it = m_map.find(path);
  if (it == m_map.end()) return u"-1";
  if (type) *type = it->second.first;
  return it->second.second;
}

void CPathIDMap::SetAt(CString path, std::int32_t type, CString id) {
  path.MakeLower();
  OrbCommon::CLockGuard guard(&m_lock);
  m_map[path] = {type, id};
}

void CPathIDMap::RemovePath(CString path, bool recursive) {
  path.MakeLower();
  OrbCommon::CLockGuard guard(&m_lock);
  m_map.erase(path);
  if (!recursive) return;
  for (auto it = m_map.begin(); it != m_map.end();) {
    // erase returns the next valid iterator, so the loop advances only when it keeps an entry.
    if (OrbCommon::IsSameOrSubPath(it->first, path)) it = m_map.erase(it); else ++it;
  }
}

void CPathIDMap::RemoveAll() {
  OrbCommon::CLockGuard guard(&m_lock);
  m_map.clear();
}

void CIDPathMap::AddPath(CString id, CString path, bool append) {
  path.MakeLower();
  OrbCommon::CLockGuard guard(&m_lock);
  // Creates an empty entry for a new ID, so its first path takes the plain assignment at the end
  // even when append is set.
  CString& text = m_map[id];
  if (append && !text.IsEmpty()) {
    int start = 0;
    while (start <= text.GetLength()) {
      int bar = text.Find(u'|', start);
      CString token = bar < 0 ? text.Mid(start) : text.Mid(start, bar - start);
      // Whole tokens are compared, so "\a" is still added when only "\a\b" is listed.
      if (token == path) return;
      if (bar < 0) break;
      start = bar + 1;
    }
    text += u"|";
    text += path;
    return;
  }
  text = path;
}

void CIDPathMap::RemovePath(CString id, CString path) {
  path.MakeLower();
  OrbCommon::CLockGuard guard(&m_lock);
  auto it = m_map.find(id);
  if (it == m_map.end()) return;
  if (path.IsEmpty()) {
    m_map.erase(it);
    return;
  }
  CString kept;
  const CString& text = it->second;
  int start = 0;
  while (start <= text.GetLength()) {
    int bar = text.Find(u'|', start);
    CString token = bar < 0 ? text.Mid(start) : text.Mid(start, bar - start);
    // Rebuilds the list without the path: removing "\b" from "\a|\b|\c" gives "\a|\c|", and the
    // last bar is cut below.
    if (token != path) {
      kept += token;
      kept += u"|";
    }
    if (bar < 0) break;
    start = bar + 1;
  }
  if (kept.IsEmpty()) {
    m_map.erase(it);
    return;
  }
  kept.Truncate(kept.GetLength() - 1);
  it->second = kept;
}

void CIDPathMap::Clear() {
  OrbCommon::CLockGuard guard(&m_lock);
  m_map.clear();
}

CString CIDPathMap::Lookup(CString id) {
  OrbCommon::CLockGuard guard(&m_lock);
  auto it = m_map.find(id);
  return it == m_map.end() ? CString() : it->second;
}
