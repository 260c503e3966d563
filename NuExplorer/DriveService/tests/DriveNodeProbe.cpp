/*
 * Looks up nodes in a drive's map by path and returns plain copies of an item's facts or its
 * children's client paths, or nullopt when the path has no node.
 */
#include "NuExplorer/DriveService/tests/DriveNodeProbe.h"

#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "Platform/Text/CodePage.h"

std::optional<DriveNodeFacts> DriveNodeOf(CDrive& drive, const std::u16string& path) {
  CNode* node = drive.m_NodeMap.Lookup(CString(path.c_str()));
  if (!node) return std::nullopt;
  return DriveNodeFacts{node->m_Type, node->m_ItemSize, Platform::Utf16ToUtf8(node->m_ID.View())};
}

std::optional<std::vector<std::string>> DriveChildrenOf(CDrive& drive, const std::u16string& folder) {
  CNode* node = drive.m_NodeMap.Lookup(CString(folder.c_str()));
  if (!node) return std::nullopt;
  // Held during the whole walk of m_pList. A missing list gives nullopt, an empty one an empty
  // vector.
  OrbCommon::CLockGuard guard(&node->m_ListLock);
  if (!node->m_pList) return std::nullopt;
  std::vector<std::string> paths;
  for (POSITION at = node->m_pList->GetHeadPosition(); at;)
    paths.push_back(Platform::Utf16ToUtf8(static_cast<CNode*>(node->m_pList->GetNext(at))->m_ClientPath.View()));
  return paths;
}
