/*
 * Fills a context menu and its submenus, numbering commands upward from the first id given to
 * Begin and remembering the item id behind each. AddSeparator, AddSubmenu and AddItem each fill a
 * copy of one template and pass it to Insert, which tracks the next position per menu handle.
 * Begin must come before the entries, since it resets both positions and numbering. ItemIdAt later
 * maps a command offset back to its item id.
 */
#include "contextmenu/ContextMenuBuilder.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Dialog/Resources.h"
#include "Platform/Gdi/Dc.h"
#include "Platform/Gdi/Icons.h"
#include "Platform/Gdi/Objects.h"
#include "Platform/Win32/Module.h"
#include "Platform/Window/Backend.h"

namespace {

// The function's own address identifies the module holding this code, so icons load from it and
// not from the host executable. The reference count is unchanged, so there is nothing to release.
HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

}  // namespace

ContextMenuBuilder::ContextMenuBuilder() {
  const UINT dpi = GetDpiForSystem();
  // 96 DPI is scale 1: 144 DPI gives 1.5, and a 16-pixel icon becomes 24. A DPI of 0 counts as 96.
  m_scale = static_cast<float>(dpi ? dpi : 96) / 96.0f;
  // Windows checks cbSize; 80 bytes is the size of MENUITEMINFOW with 64-bit pointers.
  m_template.cbSize = 80;
}

ContextMenuBuilder::~ContextMenuBuilder() {
  for (HMENU submenu : m_submenus) DestroyMenu(submenu);
}

void ContextMenuBuilder::Begin(HMENU menu, UINT position, UINT firstCommand) {
  m_root = menu;
  m_positions.clear();
  m_positions[menu] = position;
  m_nextCommand = m_firstCommand = firstCommand;
  m_itemIds.clear();
}

void ContextMenuBuilder::Insert(HMENU menu, MENUITEMINFOW& info) {
  // try_emplace keeps a known menu's position and starts an unknown one at 0.
  UINT& position = m_positions.try_emplace(menu, 0).first->second;
  InsertMenuItemW(menu, position, TRUE, &info);
  ++position;
}

void ContextMenuBuilder::AddSeparator(HMENU menu) {
  MENUITEMINFOW info = m_template;
  info.fMask = MIIM_FTYPE;
  info.fType = MFT_SEPARATOR;
  Insert(menu, info);
}

HBITMAP ContextMenuBuilder::IconBitmap(int iconResource) const {
  const int size = static_cast<int>(16 * m_scale);
  // A menu keeps showing the bitmap after the handler is gone: one per
  // icon and size, kept as long as the module.
  static std::mutex lock;
  static std::map<std::pair<int, int>, HBITMAP> made;
  std::lock_guard guard(lock);
  if (auto it = made.find({iconResource, size}); it != made.end()) return it->second;
  HMODULE module = ThisModule();
  auto icon = static_cast<HICON>(
      LoadImageW(module, MAKEINTRESOURCEW(iconResource), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
  if (!icon) return nullptr;
  BITMAPINFO bitmapInfo{};
  bitmapInfo.bmiHeader.biSize = 40;
  bitmapInfo.bmiHeader.biWidth = size;
  // A negative height makes the rows run top-down.
  bitmapInfo.bmiHeader.biHeight = -size;
  bitmapInfo.bmiHeader.biPlanes = 1;
  bitmapInfo.bmiHeader.biBitCount = 32;
  bitmapInfo.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &bitmapInfo, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  DestroyIcon(icon);
  // Only successes are cached, so a failed load or creation is tried again next time. The cache
  // owns the handle; callers must not delete it.
  if (bitmap) made[{iconResource, size}] = bitmap;
  return bitmap;
}

HMENU ContextMenuBuilder::AddSubmenu(HMENU menu, const CString& label, int iconResource) {
  HMENU submenu = CreateMenu();
  m_submenus.push_back(submenu);
  // The copy includes the terminating null and gives dwTypeData the writable buffer its type asks
  // for.
  std::vector<char16_t> text(label.GetString(), label.GetString() + label.GetLength() + 1);
  MENUITEMINFOW info = m_template;
  info.fMask = MIIM_STRING | MIIM_SUBMENU;
  info.hSubMenu = submenu;
  info.dwTypeData = text.data();
  if (iconResource != 0) {
    if (HBITMAP bitmap = IconBitmap(iconResource)) {
      info.fMask |= MIIM_BITMAP;
      info.hbmpItem = bitmap;
    }
  }
  Insert(menu, info);
  m_positions.try_emplace(submenu, 0);
  return submenu;
}

void ContextMenuBuilder::AddItem(HMENU menu, const CString& label, int itemId) {
  std::vector<char16_t> text(label.GetString(), label.GetString() + label.GetLength() + 1);
  MENUITEMINFOW info = m_template;
  info.fMask = MIIM_STRING | MIIM_ID | MIIM_STATE;
  info.fState = 0;
  // Ids and m_itemIds grow in step: with a first command of 100, the third item gets 102 and sits
  // at offset 2. Separators and submenus take no id, so they leave no gaps.
  info.wID = m_nextCommand++;
  info.dwTypeData = text.data();
  Insert(menu, info);
  m_itemIds.push_back(itemId);
}

std::optional<int> ContextMenuBuilder::ItemIdAt(UINT offset) const {
  if (offset >= m_itemIds.size()) return std::nullopt;
  return m_itemIds[offset];
}
