// A selected item as the handler keeps it: the node the main program gets
// (kind and path) with the attribute flags the menu decides by.
#pragma once

#include "NuExplorer/ExplorerManager/ShellMessages/ContextMenuMessages.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellItemAttribute.h"

// Archived as a CContextMenuNode: the flags stay in this process.
class ContextMenuNode : public CContextMenuNode {
 public:
  ContextMenuNode(INT32 kind, CString path) : CContextMenuNode(kind, std::move(path)) {}
  // Every integer but rootKind and messageRoomType as a flag.
  void CopyFlags(const ShellItemAttribute& record);

  bool isShared = false;
  bool isShareRoot = false;
  bool hasLink = false;
  bool isLocked = false;
  bool isMalware = false;
  bool isReadOnly = false;
  bool isRootAdmin = false;
  INT32 rootKind = 0;
  bool useLink = false;
  INT32 messageRoomType = 0;
  bool rootAllowsLock = false;
  bool canShareLink = true;
  bool hasFileRequest = false;
  bool canMakeFileRequest = true;
  bool permissionIsNone = false;
};
