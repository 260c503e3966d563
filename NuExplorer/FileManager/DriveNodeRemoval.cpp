/*
 * Takes nodes out of the path map and puts new ones in. A removed node is not deleted here but
 * handed to m_DeletedNodeList. Both methods hold the map's lock from the lookup to the change, so
 * two threads cannot create two nodes for one path.
 */
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "OrbCommon/PathText.h"

void CDrive::RemoveNode(CString path, int notify) {
  OrbCommon::CLockGuard mapGuard(m_NodeMap.Lock());
  CNode* node = m_NodeMap.Lookup(path);
  if (!node) return;
  if (notify == 1) DeleteExplorer(path);
  if (node->m_Type == NT_ROOT || node->m_Type == NT_FOLDER) {
    OrbCommon::CLockGuard listGuard(m_DeletedNodeList.Lock());
    PurgeCheck();
    // Keys are lower case; the nodes below the folder follow its key and "\".
    CString folder = path;
    folder.MakeLower();
    CString first = folder;
    if (first.IsEmpty() || first[first.GetLength() - 1] != u'\\') first += u"\\";
    auto& nodes = m_NodeMap.Map();
    // The added backslash makes the walk for "\docs" start at "\docs\", past a neighbour such as
    // "\docs2". The call to erase returns the next position, so the loop has no step of its own.
    for (auto it = nodes.lower_bound(first); it != nodes.end() && OrbCommon::IsSubPath(it->first, folder);) {
      CNode* below = it->second;
      ForgetShortcut(below);
      ReleaseVirtualFileData(below);
      it = nodes.erase(it);
      if (below) m_DeletedNodeList.Add(below);
    }
  }
  ForgetShortcut(node);
  ReleaseVirtualFileData(node);
  m_NodeMap.RemoveKey(path);
  m_PathIDMap.RemovePath(path, true);
  OrbCommon::CLockGuard listGuard(m_DeletedNodeList.Lock());
  PurgeCheck();
  m_DeletedNodeList.Add(node);
}

CNode* CDrive::GetOrCreateNode(CString path, CNode* source, int* existed) {
  OrbCommon::CLockGuard mapGuard(m_NodeMap.Lock());
  if (CNode* node = m_NodeMap.Lookup(path)) {
    if (existed) *existed = 1;
    // An existing node takes over from the source, unless the source is that same node.
    if (source && source != node) node->Assign(source);
    return node;
  }
  if (existed) *existed = 0;
  CNode* node = source ? new CNode(path, source) : new CNode(path, this);
  m_NodeMap.SetAt(path, node);
  return node;
}
