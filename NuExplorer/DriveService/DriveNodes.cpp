/*
 * Lookup and insertion share one hold of the map's lock, so two threads asking for the same new
 * path get one node.
 */
#include "NuExplorer/DriveService/DriveNodes.h"

#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "OrbCommon/LockObject.h"

CNode* FindOrAddNode(CDrive& drive, const CString& path) {
  OrbCommon::CLockGuard guard(drive.m_NodeMap.Lock());
  if (CNode* node = drive.m_NodeMap.Lookup(path)) return node;
  CNode* node = new CNode(path, &drive);
  drive.m_NodeMap.SetAt(path, node);
  return node;
}
