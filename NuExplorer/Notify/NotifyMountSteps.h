// The steps the drive's notification handlers share: client paths of a
// record, nodes looked up or made, the single-item listing and the node
// filled from it, and the id cache.
#pragma once

#include "Platform/MFC/CString.h"

class CDrive;
class CNode;
class CResourceObject;
class CServerManager;
class KelmoDriveServerManager;
struct NotifyData;

namespace MountSteps {

CString ClientPath(const NotifyData& record);
CString SourceClientPath(const NotifyData& record);
// The parent folder's drive path ("\" for an item at the root).
CString Parent(const CString& path);
CNode* NodeOf(CDrive& drive, const CString& path);
// The node of the path, made and stored when absent; existed tells which.
CNode* ObtainNode(CDrive& drive, const CString& path, bool* existed = nullptr);
// A depth-0 listing of the item into record; true when exactly one came.
// Never call it under a node's lock: it waits for the server.
bool ListItem(CServerManager& manager, const CString& path, CResourceObject& record);
// Drops the node's data and children, then fills it from the record.
void RefreshFromRecord(CNode& node, const CResourceObject& record);
// Keeps the item's id for the path (on its node, else in the drive's map).
void SetIDToPath(CServerManager& manager, const CString& path, bool folder, const CString& id);
// The company drive's manager; null for any other service's.
KelmoDriveServerManager* CompanyManager(CServerManager* manager);
void Legacy(const char16_t* tag, const CString& text);

}  // namespace MountSteps
