// Window longs, properties, text and the window tree.
#include <algorithm>
#include <cstring>

#include "Platform/Sync/ThreadId.h"
#include "Platform/Win32/Error.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/WindowDirectory.h"
#include "Platform/Window/WindowTable.h"

using namespace Platform::WindowDetail;

namespace {

// The whole value must fit in the extra bytes, not just its first byte: with 16 extra bytes and an
// 8-byte value, index 8 passes and index 9 fails. Negative indexes are refused before the cast
// would turn them into huge offsets.
bool ExtraIndexOk(const WindowRecord& window, int index, std::size_t size) {
  return index >= 0 && static_cast<std::size_t>(index) + size <= window.extra.size();
}

// Call under TableLock, with className already folded; a null pointer matches anything. The title
// is compared exactly with the stored text, so no WM_GETTEXT is sent.
bool Matches(const WindowRecord& window, const std::u16string* className, const std::u16string* title) {
  if (className && Fold(window.cls->name) != *className) return false;
  if (title && window.text != *title) return false;
  return true;
}

}  // namespace

LONG_PTR GetWindowLongPtrW(HWND handle, int index) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(window->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(window->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(window->Child() ? window->parent : window->owner);
    case GWLP_ID: return window->id;
    // The cast through LONG keeps the sign: a style with WS_POPUP (0x80000000) comes back
    // negative, also when widened to LONG_PTR.
    case GWL_STYLE: return static_cast<LONG>(window->style);
    case GWL_EXSTYLE: return static_cast<LONG>(window->exStyle);
    case GWLP_USERDATA: return window->userData;
    default: break;
  }
  // Whatever is not a named index is taken as a byte offset into the window's extra bytes; unknown
  // negative indexes fail here too.
  if (!ExtraIndexOk(*window, index, sizeof(LONG_PTR))) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG_PTR value = 0;
  // Copied bytewise because the offset need not be aligned for a LONG_PTR.
  std::memcpy(&value, window->extra.data() + index, sizeof value);
  return value;
}

// Swaps the value under the lock and answers the old one. An old value of 0 looks like failure,
// and the last error is not cleared on success. No message is sent, so a new style is only
// recorded.
LONG_PTR SetWindowLongPtrW(HWND handle, int index, LONG_PTR value) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR before = 0;
  switch (index) {
    case GWLP_WNDPROC:
      before = reinterpret_cast<LONG_PTR>(window->proc);
      window->proc = reinterpret_cast<WNDPROC>(value);
      return before;
    case GWLP_HINSTANCE:
      before = reinterpret_cast<LONG_PTR>(window->instance);
      window->instance = reinterpret_cast<HINSTANCE>(value);
      return before;
    case GWLP_HWNDPARENT:
      before = reinterpret_cast<LONG_PTR>(window->owner);
      // Only a window that is not a child gets a new owner here. A child's parent is moved by
      // SetParent, which also keeps the sibling lists in step.
      if (!window->Child()) window->owner = reinterpret_cast<HWND>(value);
      return before;
    case GWLP_ID:
      before = window->id;
      window->id = value;
      return before;
    case GWL_STYLE:
      before = static_cast<LONG>(window->style);
      window->style = static_cast<DWORD>(value);
      return before;
    case GWL_EXSTYLE:
      before = static_cast<LONG>(window->exStyle);
      window->exStyle = static_cast<DWORD>(value);
      return before;
    case GWLP_USERDATA:
      before = window->userData;
      window->userData = value;
      return before;
    default: break;
  }
  if (!ExtraIndexOk(*window, index, sizeof(LONG_PTR))) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  std::memcpy(&before, window->extra.data() + index, sizeof before);
  std::memcpy(window->extra.data() + index, &value, sizeof value);
  return before;
}

// The result is cut to LONG, so indexes that hold pointers, such as GWLP_WNDPROC, need the
// LONG_PTR form.
LONG GetWindowLongW(HWND window, int index) { return static_cast<LONG>(GetWindowLongPtrW(window, index)); }
LONG SetWindowLongW(HWND window, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrW(window, index, value));
}

BOOL SetPropW(HWND handle, LPCWSTR name, HANDLE data) {
  if (!name || IS_INTRESOURCE(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::u16string key = Fold(name);
  // An existing entry is overwritten, so a name occurs once per window and RemovePropW can stop at
  // its first hit.
  for (auto& [prop, value] : window->props)
    if (prop == key) {
      value = data;
      return TRUE;
    }
  window->props.emplace_back(std::move(key), data);
  return TRUE;
}

// Null stands for a bad name, a bad handle, a missing property or a stored null alike; no error is
// set here to tell them apart.
HANDLE GetPropW(HWND handle, LPCWSTR name) {
  if (!name || IS_INTRESOURCE(name)) return nullptr;
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window) return nullptr;
  const std::u16string key = Fold(name);
  for (auto& [prop, value] : window->props)
    if (prop == key) return value;
  return nullptr;
}

// Only the entry is dropped; the data is handed back and not freed, so releasing it stays with the
// caller.
HANDLE RemovePropW(HWND handle, LPCWSTR name) {
  if (!name || IS_INTRESOURCE(name)) return nullptr;
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window) return nullptr;
  const std::u16string key = Fold(name);
  for (auto it = window->props.begin(); it != window->props.end(); ++it)
    if (it->first == key) {
      HANDLE value = it->second;
      window->props.erase(it);
      return value;
    }
  return nullptr;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  if (!FindOrFail(window)) return FALSE;
  // Sent without holding TableLock: the window procedure may run on another thread and call
  // functions that take the lock, which would then wait on each other.
  return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, LPWSTR text, int maxCount) {
  if (!text || maxCount <= 0) return 0;
  // Terminated before the handle is checked, so the caller can read an empty string even when the
  // call fails.
  text[0] = 0;
  if (!FindOrFail(window)) return 0;
  return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthW(HWND window) {
  if (!FindOrFail(window)) return 0;
  return static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
}

HWND GetParent(HWND handle) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Null without an error means a top-level window that has no owner; only a bad handle sets one.
  if (window->Child()) return window->parent;
  return window->owner;
}

HWND SetParent(HWND childHandle, HWND newParent) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(childHandle);
  // Null and HWND_MESSAGE have no record to find, so parent stays null for them; the next test
  // tells that apart from a bad handle.
  WindowPtr parent = newParent && newParent != HWND_MESSAGE ? FindLocked(newParent) : nullptr;
  if (!window || (newParent && newParent != HWND_MESSAGE && !parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Climbs from the new parent to the top and refuses if it meets the window itself, which would
  // close a loop. If B is a child of A, SetParent(A, B) visits B, then A, and fails. The other
  // upward walks here rely on there being no loop.
  for (WindowPtr up = parent; up; up = up->Child() ? FindLocked(up->parent) : nullptr)
    if (up == window) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  HWND before = window->parent == HWND_MESSAGE ? nullptr : window->parent;
  // The handle must leave its old list before parent and style change, since the lookup goes by
  // the window's current state. The second lookup below then finds the new list.
  if (std::vector<HWND>* siblings = SiblingsLocked(*window)) std::erase(*siblings, childHandle);
  window->parent = newParent;
  if (newParent && newParent != HWND_MESSAGE) window->style |= WS_CHILD;
  // The front of a list is its topmost place, so a moved window lands above its new siblings.
  if (std::vector<HWND>* siblings = SiblingsLocked(*window)) siblings->insert(siblings->begin(), childHandle);
  // The desktop stands in for having had no parent, so null is left to mean failure.
  return before ? before : GetDesktopWindow();
}

HWND GetWindow(HWND handle, UINT command) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (command == GW_OWNER) return window->Child() ? nullptr : window->owner;
  if (command == GW_CHILD) return window->children.empty() ? nullptr : window->children.front();
  std::vector<HWND>* siblings = SiblingsLocked(*window);
  if (!siblings || siblings->empty()) return nullptr;
  // May be end() if the handle is not listed, so both neighbour cases test for that before
  // stepping. Among A, B, C, the next of C and the previous of A are null.
  auto at = std::find(siblings->begin(), siblings->end(), handle);
  switch (command) {
    case GW_HWNDFIRST: return siblings->front();
    case GW_HWNDLAST: return siblings->back();
    case GW_HWNDNEXT: return at == siblings->end() || at + 1 == siblings->end() ? nullptr : *(at + 1);
    case GW_HWNDPREV: return at == siblings->begin() || at == siblings->end() ? nullptr : *(at - 1);
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

HWND GetAncestor(HWND handle, UINT flags) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window) return nullptr;
  if (flags == GA_PARENT) return window->Child() ? window->parent : GetDesktopWindow();
  // Goes up parent links to the first window that is not a child, or stops at the last one found
  // if a link is broken.
  while (window->Child()) {
    WindowPtr up = FindLocked(window->parent);
    if (!up) break;
    window = up;
  }
  // Owners are followed only from the root: for a button in a dialog owned by a main window,
  // GA_ROOT answers the dialog and GA_ROOTOWNER the main window.
  if (flags == GA_ROOTOWNER)
    while (window->owner) {
      WindowPtr up = FindLocked(window->owner);
      if (!up) break;
      window = up;
    }
  return window->handle;
}

BOOL IsChild(HWND parent, HWND handle) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  // Matches at any depth, but a window is not its own child, and owner links do not count.
  while (window && window->Child()) {
    if (window->parent == parent) return TRUE;
    window = FindLocked(window->parent);
  }
  return FALSE;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
  std::vector<HWND> snapshot;
  {
    std::lock_guard lock(TableLock());
    snapshot = TopLevelLocked();
  }
  // The callback runs without the lock and may create or destroy windows. IsWindow skips handles
  // destroyed since the snapshot; newly created ones are not visited.
  for (HWND window : snapshot)
    if (IsWindow(window) && !proc(window, lParam)) return FALSE;
  return TRUE;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  std::vector<HWND> snapshot;
  {
    std::lock_guard lock(TableLock());
    WindowPtr root = FindLocked(parent);
    if (!root) return FALSE;
    std::vector<WindowPtr> tree;
    CollectTreeLocked(root, tree);
    // Entry 0 is the parent itself, so the list starts at 1 and holds only its descendants.
    for (std::size_t i = 1; i < tree.size(); ++i) snapshot.push_back(tree[i]->handle);
  }
  for (HWND window : snapshot)
    if (IsWindow(window) && !proc(window, lParam)) return FALSE;
  return TRUE;
}

HWND FindWindowExW(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName) {
  std::u16string cls = className && !IS_INTRESOURCE(className) ? Fold(className) : std::u16string();
  std::u16string title = TextOf(windowName);
  // These pointers are null where anything matches. The folding is done once, before the lock,
  // because Matches expects a folded class name.
  const std::u16string* wantClass = className && !IS_INTRESOURCE(className) ? &cls : nullptr;
  const std::u16string* wantTitle = windowName ? &title : nullptr;
  {
    std::lock_guard lock(TableLock());
    std::vector<HWND>* list = nullptr;
    if (!parent || parent == GetDesktopWindow()) {
      list = &TopLevelLocked();
    } else if (parent == HWND_MESSAGE) {
      list = &MessageOnlyLocked();
    } else if (WindowPtr window = FindLocked(parent)) {
      // Direct children only; deeper levels are not searched.
      list = &window->children;
    } else {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // Looking starts just after childAfter: with A, B, C and childAfter B, only C is tested. If
    // childAfter is not in the list, nothing is found.
    bool passed = childAfter == nullptr;
    for (HWND handle : *list) {
      if (!passed) {
        passed = handle == childAfter;
        continue;
      }
      WindowPtr window = FindLocked(handle);
      if (window && Matches(*window, wantClass, wantTitle)) return handle;
    }
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  // A window of this process wins; other processes are asked only when there is none.
  if (HWND local = FindWindowExW(nullptr, nullptr, className, windowName)) return local;
  if (HWND remote = Platform::FindWindowOfUser(className, windowName)) return remote;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(dialog);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Searches direct children in sibling order, so the topmost one wins if an id is used twice.
  for (HWND child : window->children)
    if (WindowPtr record = FindLocked(child); record && record->id == id) return child;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND handle) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return window->Child() ? static_cast<int>(window->id) : 0;
}

// On failure processId is left untouched. The table holds this process's windows, so the id is
// always its own.
DWORD GetWindowThreadProcessId(HWND handle, LPDWORD processId) {
  WindowPtr window = Find(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (processId) *processId = GetCurrentProcessId();
  return window->threadId;
}

// A fixed value that needs no table lookup or lock, so functions already holding TableLock can
// call it.
HWND GetDesktopWindow() { return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x10010 - 2)); }
