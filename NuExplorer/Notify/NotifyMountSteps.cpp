/*
 * Turns a notification record into a client path, and that path into a node of the drive's map
 * filled from the server. Handlers usually take ClientPath first, then ListItem, and only after a
 * successful listing ObtainNode and RefreshFromRecord, so that a failed listing stores nothing.
 */
#include "NuExplorer/Notify/NotifyMountSteps.h"

#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "NuExplorer/Notify/NotifyData.h"
#include "NuExplorer/ServerManager/KelmoDriveServerOperations.h"
#include "NuExplorer/ServerManager/ResourceObject.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"

namespace MountSteps {

CString ClientPath(const NotifyData& record) { return record.GetClientPath(record.folderId, record.path); }
CString SourceClientPath(const NotifyData& record) { return record.GetClientPath(record.folderId, record.sourcePath); }

CString Parent(const CString& path) { return OrbCommon::GetParentPath(path, u"\\"); }

CNode* NodeOf(CDrive& drive, const CString& path) {
  // An empty path counts as having no node, so callers can pass on a path that did not resolve.
  if (path.IsEmpty()) return nullptr;
  return drive.m_NodeMap.Lookup(path);
}

CNode* ObtainNode(CDrive& drive, const CString& path, bool* existed) {
  // Held from the lookup to the store; otherwise two threads could both find the path absent, and
  // the second node would displace the first.
  OrbCommon::CLockGuard guard(drive.m_NodeMap.Lock());
  CNode* node = drive.m_NodeMap.Lookup(path);
  if (existed) *existed = node != nullptr;
  if (!node) {
    node = new CNode(path, &drive);
    drive.m_NodeMap.SetAt(path, node);
  }
  return node;
}

bool ListItem(CServerManager& manager, const CString& path, CResourceObject& record) {
  if (path.IsEmpty()) return false;
  CResourceObjectList list;
  // On failure the caller's record stays untouched.
  if (!manager.PROPFIND(path, list, 0, nullptr) || list.GetCount() != 1) return false;
  record = *list[0];
  return true;
}

void RefreshFromRecord(CNode& node, const CResourceObject& record) {
  delete node.m_pNodeData;
  // Cleared before the next calls, so that neither meets the freed data. Pointers taken earlier
  // from m_pNodeData are invalid from here on.
  node.m_pNodeData = nullptr;
  node.ReleaseChildren();
  node.SetServerFileInfo(&record);
}

void SetIDToPath(CServerManager& manager, const CString& path, bool folder, const CString& id) {
  if (auto* operations = dynamic_cast<KelmoDriveServerOperations*>(&manager)) {
    operations->SetIDToPath(path, folder ? 1 : 0, id);
    return;
  }
  manager.SetIDToPath(path, folder ? 1 : 0, id);
}

KelmoDriveServerManager* CompanyManager(CServerManager* manager) {
  // A null manager gives null as well, so one test by the caller covers both cases.
  return dynamic_cast<KelmoDriveServerManager*>(manager);
}

void Legacy(const char16_t* tag, const CString& text) {
  // The text goes in as an argument, so a percent sign in a path is not read as a format.
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(CString(tag), u"%s", text.GetString());
}

}  // namespace MountSteps
