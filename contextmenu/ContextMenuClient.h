// The context-menu extension's requests to the main program: the drive
// information on a right-click, an item's attributes, and the chosen
// command with the selection. Each request is one connection of its own.
#pragma once

#include <utility>

#include "NuExplorer/ExplorerManager/ShellMessages/ContextMenuMessages.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ExplorerInformation.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellItemAttribute.h"
#include "OrbCommon/LockObject.h"
#include "contextmenu/ItemMask.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

inline constexpr char16_t kContextMenuSession[] = u"ContextMenu_";

class ContextMenuNode;

class ContextMenuClient {
 public:
  ContextMenuClient() = default;
  ContextMenuClient(const ContextMenuClient&) = delete;
  ContextMenuClient& operator=(const ContextMenuClient&) = delete;

  // True when the main program answered with magic 109; the drive
  // information is then replaced ("CONTEXTMENU_SET") or reset
  // ("CONTEXTMENU_RESET"). An unreadable answer fails and changes nothing.
  bool RightClick();
  // {answered, the attributes}; the default record when not answered or
  // for a path off the company drives (nothing is sent then).
  std::pair<bool, ShellItemAttribute> QueryAttribute(const CString& path);
  // Sends the selection with the command id; true when it was sent.
  bool InvokeCommand(INT32 itemId);
  // The selection's directory, from text in the thread's ANSI code page.
  void SetDirectory(const CStringA& text);
  bool IsOnCompanyDrive(const CString& path);
  bool HasNoCompanyDrive();
  // The menu items an item allows by its area and flags; 0 for no node, a
  // malware item, or an item off the company drives.
  ItemMask ComputeItemMask(const ContextMenuNode* node);

  CExplorerInformation m_information;
  // The selection the handler fills and InvokeCommand sends, under its lock.
  OrbCommon::CLockObject m_selectionLock{CString()};
  CContextMenuResult m_selection;
};
