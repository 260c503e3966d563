/*
 * Keeps menus as plain records in one process-wide map from handle to record, guarded by a single
 * mutex. A public call takes the mutex, finds its menu or item through the Locked helpers, then
 * reads or changes the record in place. Submenus are stored as handles, not nested records, so
 * each step down is a fresh map lookup and a depth or count limit bounds the walks. Drawing code
 * gets its data through Snapshot, which copies it out from under the lock.
 */
#include "Platform/Controls/Menu.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "Platform/Win32/Error.h"

namespace {

using Platform::MenuDetail::ItemView;

// The order of items is the menu's order, so an index here is the position callers pass with
// MF_BYPOSITION.
struct MenuRecord {
  std::vector<ItemView> items;
  HBRUSH background = nullptr;
  DWORD style = 0;
  ULONG_PTR data = 0;
};

// The mutex is not recursive. Helpers with Locked in their name expect it to be held already, and
// a function that takes it must not call another that does, or the thread deadlocks. Being a local
// static, it is built on first use.
std::mutex& Lock() {
  static std::mutex mutex;
  return mutex;
}
// A std::map keeps its nodes in place, so a MenuRecord pointer survives the insertion of other
// menus and dies only when its own entry is erased.
std::map<HMENU, MenuRecord>& Menus() {
  static std::map<HMENU, MenuRecord> menus;
  return menus;
}

// Sets the last error on a miss, so callers can simply return their failure value.
MenuRecord* FindLocked(HMENU menu) {
  auto it = Menus().find(menu);
  if (it == Menus().end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return nullptr;
  }
  return &it->second;
}

// Handles are counted up in steps of 4, the first being 0x4004, and are not handed out again after
// a menu is destroyed. A stale handle therefore misses in the map instead of reaching a newer
// menu.
HMENU NewMenu() {
  static ULONG_PTR next = 0x4000;
  std::lock_guard lock(Lock());
  HMENU handle = reinterpret_cast<HMENU>(next += 4);
  // Indexing the map is what creates the empty record.
  Menus()[handle];
  return handle;
}

// An item by position, or by command id anywhere below the menu.
struct Found {
  // Null means no such item, and index counts only when this is set. Use both under the lock and
  // before the items vector changes.
  MenuRecord* menu = nullptr;
  std::size_t index = 0;
};
// By position only this menu is looked at. By id, this menu's own items come first and then each
// submenu, depth first, so with duplicate ids the shallower one on a branch wins. A miss on the
// item itself sets no error.
Found FindItemLocked(HMENU handle, UINT item, bool byPosition, int depth = 0) {
  MenuRecord* menu = FindLocked(handle);
  // The depth limit ends the recursion when submenus form a loop.
  if (!menu || depth > 16) return {};
  if (byPosition) return item < menu->items.size() ? Found{menu, item} : Found{};
  for (std::size_t i = 0; i < menu->items.size(); ++i) {
    const ItemView& it = menu->items[i];
    // An item that opens a submenu is never matched by id; it can be reached only by position.
    if (!it.submenu && it.id == item) return {menu, i};
  }
  for (const ItemView& it : menu->items)
    if (it.submenu)
      if (Found below = FindItemLocked(it.submenu, item, false, depth + 1); below.menu) return below;
  return {};
}

// Splits the flags into type and state bits and drops the rest, such as MF_BYPOSITION. MF_POPUP |
// MF_GRAYED (0x0011) gives state 0x0001, with idNewItem stored as the submenu and id left at 0.
ItemView FromFlags(UINT flags, UINT_PTR idNewItem, LPCWSTR newItem) {
  ItemView item;
  item.type = flags & (MF_OWNERDRAW | MF_SEPARATOR | MF_BITMAP);
  item.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT);
  if (flags & MF_POPUP) item.submenu = reinterpret_cast<HMENU>(idNewItem);
  else item.id = static_cast<UINT>(idNewItem);
  // The flags decide what newItem really is. Owner data and bitmaps are kept as bare values and
  // must not be read as text, so they are sorted out before the string case.
  if (flags & MF_OWNERDRAW) item.data = reinterpret_cast<ULONG_PTR>(newItem);
  else if (flags & MF_BITMAP) item.bitmap = reinterpret_cast<HBITMAP>(const_cast<LPWSTR>(newItem));
  else if (!(flags & MF_SEPARATOR) && newItem) item.text = newItem;
  return item;
}

bool InsertLocked(HMENU handle, UINT position, bool byPosition, ItemView item) {
  MenuRecord* menu = FindLocked(handle);
  if (!menu) return false;
  // A submenu has to exist before it can be attached.
  if (item.submenu && !Menus().count(item.submenu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return false;
  }
  // The end is the default place: a position past the last item, or a command id that is not
  // found, appends.
  std::size_t at = menu->items.size();
  if (byPosition) {
    if (position < at) at = position;
  } else if (position != 0xFFFFFFFFu) {
    Found found = FindItemLocked(handle, position, false);
    if (found.menu) {
      // The id may have been found in a submenu; the new item then goes there, before the match,
      // and not into the menu named by handle.
      found.menu->items.insert(found.menu->items.begin() + static_cast<std::ptrdiff_t>(found.index), std::move(item));
      return true;
    }
  }
  menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
  return true;
}

// Changes only the fields named in fMask, so the same code fills a fresh item and updates an
// existing one.
void ApplyInfo(ItemView& item, const MENUITEMINFOW& info) {
  if (info.fMask & (MIIM_FTYPE | MIIM_TYPE)) item.type = info.fType & (MFT_OWNERDRAW | MFT_SEPARATOR | MFT_BITMAP);
  if (info.fMask & MIIM_STATE) item.state = info.fState;
  if (info.fMask & MIIM_ID) item.id = info.wID;
  if (info.fMask & MIIM_SUBMENU) item.submenu = info.hSubMenu;
  if (info.fMask & MIIM_DATA) item.data = info.dwItemData;
  if (info.fMask & MIIM_BITMAP) item.bitmap = info.hbmpItem;
  // MIIM_TYPE covers type and text together, but dwTypeData is a string only when no owner-draw,
  // separator or bitmap bit is set.
  const bool typedText = (info.fMask & MIIM_TYPE) && !(info.fType & (MFT_OWNERDRAW | MFT_SEPARATOR | MFT_BITMAP));
  // A null dwTypeData clears the text. Otherwise it is read up to its terminator; cch is not
  // consulted.
  if ((info.fMask & MIIM_STRING) || typedText) item.text = info.dwTypeData ? std::u16string(info.dwTypeData) : u"";
}

// Collects the submenu handles first because erasing the record frees its items. Erasing before
// the recursion also means a menu that contains itself is no longer found the second time.
void DestroyLocked(HMENU handle, int depth) {
  auto it = Menus().find(handle);
  if (it == Menus().end() || depth > 16) return;
  std::vector<HMENU> below;
  for (const ItemView& item : it->second.items)
    if (item.submenu) below.push_back(item.submenu);
  Menus().erase(it);
  for (HMENU sub : below) DestroyLocked(sub, depth + 1);
}

bool TakeOut(HMENU menu, UINT position, UINT flags, bool destroy) {
  std::lock_guard lock(Lock());
  Found found = FindItemLocked(menu, position, (flags & MF_BYPOSITION) != 0);
  if (!found.menu) return false;
  // Copied out before the erase, which destroys the item holding it.
  const HMENU sub = found.menu->items[found.index].submenu;
  found.menu->items.erase(found.menu->items.begin() + static_cast<std::ptrdiff_t>(found.index));
  if (destroy && sub) DestroyLocked(sub, 0);
  return true;
}

}  // namespace

HMENU CreatePopupMenu() { return NewMenu(); }
HMENU CreateMenu() { return NewMenu(); }

BOOL DestroyMenu(HMENU menu) {
  std::lock_guard lock(Lock());
  // Checked here for the error code, since DestroyLocked returns silently on an unknown handle.
  if (!FindLocked(menu)) return FALSE;
  DestroyLocked(menu, 0);
  return TRUE;
}

BOOL IsMenu(HMENU menu) {
  std::lock_guard lock(Lock());
  return Menus().count(menu) ? TRUE : FALSE;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idNewItem, LPCWSTR newItem) {
  std::lock_guard lock(Lock());
  // As a position, 0xFFFFFFFF lies beyond any item, so InsertLocked puts the item at the end.
  return InsertLocked(menu, 0xFFFFFFFFu, true, FromFlags(flags, idNewItem, newItem));
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idNewItem, LPCWSTR newItem) {
  std::lock_guard lock(Lock());
  return InsertLocked(menu, position, (flags & MF_BYPOSITION) != 0, FromFlags(flags, idNewItem, newItem));
}

BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info) {
  if (!info || info->cbSize != sizeof(MENUITEMINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ItemView view;
  ApplyInfo(view, *info);
  std::lock_guard lock(Lock());
  return InsertLocked(menu, item, byPosition != FALSE, std::move(view));
}

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info) {
  if (!info || info->cbSize != sizeof(MENUITEMINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(Lock());
  Found found = FindItemLocked(menu, item, byPosition != FALSE);
  if (!found.menu) return FALSE;
  const ItemView& view = found.menu->items[found.index];
  if (info->fMask & (MIIM_FTYPE | MIIM_TYPE)) info->fType = view.type;
  if (info->fMask & MIIM_STATE) info->fState = view.state;
  if (info->fMask & MIIM_ID) info->wID = view.id;
  if (info->fMask & MIIM_SUBMENU) info->hSubMenu = view.submenu;
  if (info->fMask & MIIM_DATA) info->dwItemData = view.data;
  if (info->fMask & MIIM_BITMAP) info->hbmpItem = view.bitmap;
  // With a null dwTypeData or a cch of 0 this only reports the length, so a caller can ask first
  // and then come back with length + 1. For a 5-character text and a cch of 4, three characters
  // and a zero are written and cch becomes 5.
  if (info->fMask & (MIIM_STRING | MIIM_TYPE)) {
    // Copies up to cch - 1 characters; cch becomes the text's length.
    if (info->dwTypeData && info->cch > 0) {
      const std::size_t n = std::min<std::size_t>(view.text.size(), info->cch - 1);
      std::memcpy(info->dwTypeData, view.text.data(), n * sizeof(WCHAR));
      info->dwTypeData[n] = 0;
    }
    // Comes after the copy, which still needs the caller's buffer size from cch.
    info->cch = static_cast<UINT>(view.text.size());
  }
  return TRUE;
}

BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info) {
  if (!info || info->cbSize != sizeof(MENUITEMINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(Lock());
  Found found = FindItemLocked(menu, item, byPosition != FALSE);
  if (!found.menu) return FALSE;
  ApplyInfo(found.menu->items[found.index], *info);
  return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) { return TakeOut(menu, position, flags, true); }
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) { return TakeOut(menu, position, flags, false); }

int GetMenuItemCount(HMENU menu) {
  std::lock_guard lock(Lock());
  MenuRecord* record = FindLocked(menu);
  // An unknown menu gives -1, which keeps it apart from an empty one at 0.
  return record ? static_cast<int>(record->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  std::lock_guard lock(Lock());
  Found found = position < 0 ? Found{} : FindItemLocked(menu, static_cast<UINT>(position), true);
  if (!found.menu || found.menu->items[found.index].submenu) return 0xFFFFFFFFu;
  return found.menu->items[found.index].id;
}

HMENU GetSubMenu(HMENU menu, int position) {
  std::lock_guard lock(Lock());
  Found found = position < 0 ? Found{} : FindItemLocked(menu, static_cast<UINT>(position), true);
  // Null stands both for a missing item and for one without a submenu.
  return found.menu ? found.menu->items[found.index].submenu : nullptr;
}

UINT EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  std::lock_guard lock(Lock());
  Found found = FindItemLocked(menu, item, (enable & MF_BYPOSITION) != 0);
  if (!found.menu) return 0xFFFFFFFFu;
  UINT& state = found.menu->items[found.index].state;
  const UINT previous = state & (MF_GRAYED | MF_DISABLED);
  // Both bits are replaced together and the others kept. MF_ENABLED is zero, so passing it clears
  // them. State 0x0009 with MF_DISABLED becomes 0x000A, and 0x0001 is returned.
  state = (state & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return previous;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
  std::lock_guard lock(Lock());
  Found found = FindItemLocked(menu, item, (check & MF_BYPOSITION) != 0);
  if (!found.menu) return 0xFFFFFFFFu;
  UINT& state = found.menu->items[found.index].state;
  const UINT previous = state & MF_CHECKED;
  // MF_UNCHECKED is zero, so passing it clears the mark; the grayed and other bits stay.
  state = (state & ~MF_CHECKED) | (check & MF_CHECKED);
  return previous;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard lock(Lock());
  Found found = FindItemLocked(menu, item, (flags & MF_BYPOSITION) != 0);
  if (!found.menu) return 0xFFFFFFFFu;
  const ItemView& view = found.menu->items[found.index];
  // MF_POPUP is not stored but derived from the submenu. A checked owner-drawn item with a submenu
  // gives 0x0008 | 0x0100 | 0x0010 = 0x0118.
  return view.state | view.type | (view.submenu ? MF_POPUP : 0u);
}

BOOL SetMenuInfo(HMENU menu, LPCMENUINFO info) {
  if (!info || info->cbSize != sizeof(MENUINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(Lock());
  // A work list in place of recursion: the menu itself, then its submenus level by level if asked
  // for. It is walked by index because push_back may move the elements, and the limit of 256 ends
  // it when submenus form a loop.
  std::vector<HMENU> todo{menu};
  for (std::size_t i = 0; i < todo.size() && i < 256; ++i) {
    MenuRecord* record = FindLocked(todo[i]);
    // Menus visited before the failing handle keep their new values.
    if (!record) return FALSE;
    if (info->fMask & MIM_BACKGROUND) record->background = info->hbrBack;
    if (info->fMask & MIM_STYLE) record->style = info->dwStyle;
    if (info->fMask & MIM_MENUDATA) record->data = info->dwMenuData;
    if (info->fMask & MIM_APPLYTOSUBMENUS)
      for (const ItemView& item : record->items)
        if (item.submenu) todo.push_back(item.submenu);
  }
  return TRUE;
}

BOOL GetMenuInfo(HMENU menu, LPMENUINFO info) {
  if (!info || info->cbSize != sizeof(MENUINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(Lock());
  MenuRecord* record = FindLocked(menu);
  if (!record) return FALSE;
  if (info->fMask & MIM_BACKGROUND) info->hbrBack = record->background;
  if (info->fMask & MIM_STYLE) info->dwStyle = record->style;
  if (info->fMask & MIM_MENUDATA) info->dwMenuData = record->data;
  return TRUE;
}

namespace Platform::MenuDetail {

// The copies let the caller draw without holding the lock, and later changes to the menu do not
// show in them. On failure the outputs are left untouched.
bool Snapshot(HMENU menu, std::vector<ItemView>* items, HBRUSH* background) {
  std::lock_guard lock(Lock());
  MenuRecord* record = FindLocked(menu);
  if (!record) return false;
  *items = record->items;
  *background = record->background;
  return true;
}

}  // namespace Platform::MenuDetail
