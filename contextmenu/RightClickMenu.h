// The context-menu handler: takes the file manager's selection, asks the
// main program about each item, shows the commands every selected item
// allows in one submenu and sends the chosen one to the main program. No
// exception leaves a method: a failure is answered as E_FAIL (0 items for
// QueryContextMenu).
#pragma once

#include <atomic>

#include "contextmenu/ContextMenuBuilder.h"
#include "Platform/Com/ComModule.h"
#include "Platform/Shell/ShellExtension.h"
#include "Platform/Window/Clipboard.h"

inline constexpr int kMenuIconResource = 218;

class CRightClickMenu : public IShellExtInit, public IContextMenu {
 public:
  // Holds a lock of the module while it lives; the reference count starts
  // at 0.
  explicit CRightClickMenu(Platform::ComModule& module);

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* dataObject, HKEY progId) override;
  HRESULT QueryContextMenu(HMENU menu, UINT position, UINT firstCommand, UINT lastCommand, UINT flags) override;
  HRESULT InvokeCommand(LPCMINVOKECOMMANDINFO info) override;
  HRESULT GetCommandString(UINT_PTR command, UINT type, UINT* reserved, LPSTR name, UINT nameMax) override;

  // The object-map creator: a new object queried for iid.
  static HRESULT Create(Platform::ComModule& module, IUnknown* outer, REFIID iid, void** object);

 private:
  ~CRightClickMenu() override;
  HRESULT InitializeFiles(HDROP drop);
  UINT BuildMenu(HMENU menu, UINT position, UINT firstCommand);
  // The mask of the shared selection; 0 when nothing is to be shown.
  ItemMask SelectionMask();

  Platform::ComModule& m_module;
  std::atomic<ULONG> m_refs{0};
  ContextMenuBuilder m_builder;
};
