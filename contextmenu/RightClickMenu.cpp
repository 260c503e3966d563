/*
 * Collects the selected files into a selection shared by the whole process, reduces their
 * permitted commands to one mask, builds the submenu from it and forwards the chosen command. The
 * host calls Initialize, then QueryContextMenu, then InvokeCommand. Several handlers can be alive
 * for one click: one that is alone starts a new selection and computes the mask, while the others
 * add to the same selection and reuse the cached mask. The selection lock guards the shared list.
 */
#include "contextmenu/RightClickMenu.h"

#include <new>
#include <vector>

#include "NuCommon/LocalizedRootNames.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/Shortcut.h"
#include "contextmenu/ContextMenuNode.h"
#include "contextmenu/ContextMenuProcess.h"
#include "contextmenu/MenuLabels.h"
#include "Platform/Dialog/Resources.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/GlobalMemory.h"
#include "Platform/Win32/Module.h"
#include "Platform/Win32/ResourceModule.h"
#include "Platform/Window/Clipboard.h"

namespace {

// Lets InitializeFiles keep one node per path when several handlers, or a shortcut and its target,
// bring the same file. The caller holds the selection lock.
ContextMenuNode* FindNode(CContextMenuResult& selection, const CString& path) {
  for (POSITION at = selection.m_ItemList.GetHeadPosition(); at;) {
    auto* node = static_cast<ContextMenuNode*>(selection.m_ItemList.GetNext(at));
    if (node->m_strPath == path) return node;
  }
  return nullptr;
}

// Copies the pointers, not the nodes, in list order; the caller holds the selection lock
// meanwhile.
std::vector<ContextMenuNode*> Nodes(CContextMenuResult& selection) {
  std::vector<ContextMenuNode*> nodes;
  for (POSITION at = selection.m_ItemList.GetHeadPosition(); at;)
    nodes.push_back(static_cast<ContextMenuNode*>(selection.m_ItemList.GetNext(at)));
  return nodes;
}

// True for "W:\", false for "W:" and "W:\a".
bool IsDriveRootPath(const CString& path) { return path.GetLength() == 3 && path[1] == u':' && path[2] == u'\\'; }

HMODULE ThisModule() {
  HMODULE module = nullptr;
  // The lookup goes by an address inside this library, since a null module would mean the host's
  // executable. The reference count is left alone, so nothing has to be freed.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

}  // namespace

CRightClickMenu::CRightClickMenu(Platform::ComModule& module) : m_module(module) {
  m_module.Lock();
  // InitializeFiles and QueryContextMenu read this count to tell whether the handler is alone.
  ++TheContextMenuProcess().instances;
}

CRightClickMenu::~CRightClickMenu() {
  --TheContextMenuProcess().instances;
  m_module.Unlock();
}

HRESULT CRightClickMenu::Create(Platform::ComModule& module, IUnknown*, REFIID iid, void** object) {
  auto* menu = new (std::nothrow) CRightClickMenu(module);
  if (!menu) return E_OUTOFMEMORY;
  // The count goes to 1 here, to 2 in a successful query and back to 1 for the caller. If the
  // query fails, Release brings it to 0 and deletes the object.
  menu->AddRef();
  const HRESULT result = menu->QueryInterface(iid, object);
  menu->Release();
  return result;
}

HRESULT CRightClickMenu::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Both bases derive from IUnknown, so one of them has to answer for it every time: COM compares
  // IUnknown pointers to identify an object.
  if (iid == IID_IUnknown || iid == IID_IShellExtInit)
    *object = static_cast<IShellExtInit*>(this);
  else if (iid == IID_IContextMenu)
    *object = static_cast<IContextMenu*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG CRightClickMenu::AddRef() { return ++m_refs; }

ULONG CRightClickMenu::Release() {
  const ULONG refs = --m_refs;
  if (refs == 0) {
    // The member is gone after the delete, so the reference is taken first. The extra lock keeps
    // the destructor's Unlock from being the last one while this code still runs.
    Platform::ComModule& module = m_module;
    module.Lock();
    delete this;
    module.Unlock();
  }
  return refs;
}

HRESULT CRightClickMenu::Initialize(PCIDLIST_ABSOLUTE, IDataObject* dataObject, HKEY) {
  try {
    if (!dataObject) return E_INVALIDARG;
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (FAILED(dataObject->GetData(&format, &medium))) return E_INVALIDARG;
    HRESULT result = E_INVALIDARG;
    if (GlobalLock(medium.hGlobal)) {
      // Caught here and not by the outer handler, so that the memory is unlocked and the medium
      // released even when reading the files throws.
      try {
        result = InitializeFiles(reinterpret_cast<HDROP>(medium.hGlobal));
      } catch (...) {
        result = E_FAIL;
      }
    }
    GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
    return result;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CRightClickMenu::InitializeFiles(HDROP drop) {
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
  if (count == 0) return E_INVALIDARG;
  ContextMenuProcess& process = TheContextMenuProcess();
  ContextMenuClient& client = process.client;
  // The right-click request comes first because its answer brings the drive list that the checks
  // below use.
  if (!client.RightClick() || client.HasNoCompanyDrive()) return E_INVALIDARG;
  const bool first = process.instances == 1;
  OrbCommon::CLockGuard guard(&client.m_selectionLock);
  // Only a handler that is alone clears the old selection; a second one living beside it must keep
  // what the first has gathered.
  if (first) {
    process.shortcut = false;
    client.m_selection.Clear();
  }
  HRESULT result = S_OK;
  for (UINT index = 0; index < count; ++index) {
    const UINT length = DragQueryFileW(drop, index, nullptr, 0);
    // The returned length leaves out the terminating null, hence the extra element.
    std::vector<char16_t> name(length + 1);
    if (DragQueryFileW(drop, index, name.data(), length + 1) == 0) {
      result = E_INVALIDARG;
      break;
    }
    CString path(name.data());
    if (!client.IsOnCompanyDrive(path)) continue;
    CString extension = OrbCommon::GetPathPart(path, 5);
    extension.MakeLower();
    if (extension == u"lnk") {
      // Remembered for a later handler of the same click, which then adds no items.
      if (first && index == 0) process.shortcut = true;
      path = OrbCommon::ResolveShortcut(path);
    }
    if (path.IsEmpty()) continue;
    ContextMenuNode* node = FindNode(client.m_selection, path);
    if (!node) {
      node = new ContextMenuNode(0, path);
      client.m_selection.m_ItemList.AddTail(node);
    }
    // A drive root is typed 1 without asking for its attributes; a directory becomes 2 and a file
    // 3.
    if (IsDriveRootPath(path)) {
      node->m_nType = 1;
      continue;
    }
    const DWORD attributes = GetFileAttributesW(path.GetString());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      node->m_nType = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 2 : 3;
    } else if (!extension.IsEmpty()) {
      node->m_nType = 3;
    } else {
      result = E_INVALIDARG;
      break;
    }
  }
  if (client.m_selection.m_ItemList.IsEmpty()) return E_INVALIDARG;
  return result;
}

// Intersects the masks of the selected items. One unanswered request or an empty intersection
// gives 0 and hides the menu.
ItemMask CRightClickMenu::SelectionMask() {
  ContextMenuClient& client = TheContextMenuProcess().client;
  std::vector<ContextMenuNode*> nodes;
  {
    // Held for the copy only, so the requests to the main program run without the lock.
    OrbCommon::CLockGuard guard(&client.m_selectionLock);
    nodes = Nodes(client.m_selection);
  }
  ItemMask mask = m_builder.m_mask;
  bool lockedSeen = false;
  for (ContextMenuNode* node : nodes) {
    const auto [answered, record] = client.QueryAttribute(node->m_strPath);
    if (!answered) return 0;
    node->CopyFlags(record);
    const ItemMask nodeMask = client.ComputeItemMask(node);
    // Recorded apart from the mask, because the intersection drops bit 39 as soon as one item
    // lacks it.
    if (!lockedSeen && HasItem(nodeMask, 39)) lockedSeen = true;
    mask &= nodeMask;
    if (mask == 0) return 0;
  }
  if (nodes.empty()) return 0;
  if (nodes.size() > 1) {
    // Several items can only be mailed or locked, or show lock information. With masks {36, 38}
    // and {36, 39} the intersection is {36}; the locked item adds 39, and the step below turns
    // that into {36, 40}.
    mask &= ItemBit(36) | ItemBit(38) | ItemBit(39);
    if (lockedSeen) mask = (mask & ~ItemBit(38)) | ItemBit(39);
    if (mask == 0) return 0;
  }
  // Item 39 is never shown itself; 40 has the label and takes its place.
  if (HasItem(mask, 39)) mask = (mask & ~ItemBit(39)) | ItemBit(40);
  return mask;
}

HRESULT CRightClickMenu::QueryContextMenu(HMENU menu, UINT position, UINT firstCommand, UINT, UINT flags) {
  try {
    if (flags & CMF_DEFAULTONLY) return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    ContextMenuProcess& process = TheContextMenuProcess();
    ContextMenuClient& client = process.client;
    {
      // Any number of files, or one folder or drive root alone.
      OrbCommon::CLockGuard guard(&client.m_selectionLock);
      int containers = 0, files = 0;
      for (ContextMenuNode* node : Nodes(client.m_selection)) {
        if (node->m_nType == 1 || node->m_nType == 2) ++containers;
        if (node->m_nType == 3) ++files;
      }
      if (containers > 1 || (containers == 1 && files > 0)) return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    }
    if (process.instances == 1) {
      // Cleared first, so that after an early return or an exception other handlers find 0 and not
      // the mask of an earlier click.
      process.cachedMask = 0;
      const ItemMask mask = SelectionMask();
      if (mask == 0) return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
      m_builder.m_mask = mask;
      process.cachedMask = mask;
    } else {
      m_builder.m_mask = process.cachedMask;
      if (process.shortcut) {
        // Used up by the first handler that sees it.
        process.shortcut = false;
        return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
      }
      if (m_builder.m_mask == 0) return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    }
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, BuildMenu(menu, position, firstCommand));
  } catch (...) {
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
  }
}

UINT CRightClickMenu::BuildMenu(HMENU menu, UINT position, UINT firstCommand) {
  const LANGID language = GetUILanguageId();
  m_builder.Begin(menu, position, firstCommand);
  m_builder.AddSeparator(menu);
  HMENU submenu = m_builder.AddSubmenu(menu, MenuLabelOf(20, language), kMenuIconResource);
  // Ascending ids give the order of the menu; 20 is the submenu's own title.
  for (int id = 22; id <= 40; ++id)
    if (HasItem(m_builder.m_mask, id)) m_builder.AddItem(submenu, MenuLabelOf(id, language), id);
  m_builder.AddSeparator(menu);
  return m_builder.Count();
}

HRESULT CRightClickMenu::InvokeCommand(LPCMINVOKECOMMANDINFO info) {
  try {
    if (!info) return E_INVALIDARG;
    const auto verb = reinterpret_cast<UINT_PTR>(info->lpVerb);
    // A verb with a nonzero high word is a pointer to a name, and names are not supported.
    // Otherwise the low word is the offset of the command, which the builder maps back to an item
    // id.
    if ((verb >> 16) != 0) return E_INVALIDARG;
    const std::optional<int> itemId = m_builder.ItemIdAt(static_cast<UINT>(verb & 0xFFFF));
    if (!itemId) return E_INVALIDARG;
    ContextMenuClient& client = TheContextMenuProcess().client;
    const auto directory = reinterpret_cast<UINT_PTR>(info->lpDirectory);
    // A value below 0x10000 cannot be a string pointer and is taken as a string resource id of
    // this library. The zeroed buffer leaves an empty directory if loading fails.
    if (directory != 0 && directory < 0x10000) {
      char16_t text[1024] = {};
      LoadStringW(ThisModule(), static_cast<UINT>(directory), text, 1024);
      client.SetDirectory(CStringA(CString(text)));
    } else {
      client.SetDirectory(CStringA(info->lpDirectory ? info->lpDirectory : ""));
    }
    client.InvokeCommand(*itemId);
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CRightClickMenu::GetCommandString(UINT_PTR, UINT, UINT*, LPSTR, UINT) { return S_OK; }
