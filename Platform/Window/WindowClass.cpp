// Window classes.
#include <algorithm>

#include "Platform/Dialog/Controls.h"
#include "Platform/Win32/Error.h"
#include "Platform/Window/WindowTable.h"

using namespace Platform::WindowDetail;

namespace {

// Guarded by TableLock. Unregistering a class does not give its atom back.
ATOM g_nextAtom = 0xC000;

// The class record a name or atom stands for, under TableLock.
std::shared_ptr<ClassRecord> LookupClassLocked(LPCWSTR name) {
  auto& classes = ClassesLocked();
  if (!name) return nullptr;
  if (IS_INTRESOURCE(name)) {
    const ATOM atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    for (auto& [key, record] : classes)
      if (record->atom == atom) return record;
    return nullptr;
  }
  // Keys are folded names, so lookups must fold as RegisterClassExW does when it inserts.
  auto it = classes.find(Fold(name));
  return it == classes.end() ? nullptr : it->second;
}

}  // namespace

namespace Platform::WindowDetail {
std::shared_ptr<ClassRecord> LookupClass(LPCWSTR name) {
  {
    std::lock_guard lock(TableLock());
    if (std::shared_ptr<ClassRecord> found = LookupClassLocked(name)) return found;
  }
  // The predefined control classes come on first use.
  Platform::RegisterControlClasses();
  // Locked afresh for a second try. RegisterClassExW takes this lock itself, so it is not held
  // while the control classes are registered.
  std::lock_guard lock(TableLock());
  return LookupClassLocked(name);
}
}  // namespace Platform::WindowDetail

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) ||
      !wc->lpszClassName[0] || wc->cbClsExtra < 0 || wc->cbWndExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lock(TableLock());
  auto& classes = ClassesLocked();
  std::u16string key = Fold(wc->lpszClassName);
  // Compared by folded name, so two spellings that fold alike count as the same class.
  if (classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto record = std::make_shared<ClassRecord>();
  record->name = wc->lpszClassName;
  record->info = *wc;
  // Points at the record's own copy, since the caller's string may be gone after the call. The
  // name must be set first and not changed later, or this pointer dangles.
  record->info.lpszClassName = record->name.c_str();
  record->info.lpszMenuName = nullptr;
  record->atom = g_nextAtom++;
  classes.emplace(std::move(key), record);
  return record->atom;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  std::lock_guard lock(TableLock());
  std::shared_ptr<ClassRecord> record = LookupClassLocked(className);
  if (!record) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // A class stays registered as long as its count of windows is above zero.
  if (record->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  // The key is rebuilt from the record because className may have been an atom.
  ClassesLocked().erase(Fold(record->name));
  return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE, LPCWSTR className, LPWNDCLASSEXW wc) {
  std::lock_guard lock(TableLock());
  std::shared_ptr<ClassRecord> record = LookupClassLocked(className);
  if (!record || !wc) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *wc = record->info;
  // The atom doubles as the true result. The copied lpszClassName points into the class record, so
  // it must not be used once the class is gone.
  return record->atom;
}

namespace {

// The class record of a window for GCL_STYLE and GCLP_HCURSOR, the only
// class longs kept.
ClassRecord* ClassLocked(HWND window, int index) {
  WindowPtr record = FindLocked(window);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (index != GCL_STYLE && index != GCLP_HCURSOR) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A bare pointer, to be used only while the caller holds TableLock.
  return record->cls.get();
}

}  // namespace

// The record belongs to the class, so a change made through one window shows for every window
// sharing it. A previous value of 0 looks the same as failure.
ULONG_PTR SetClassLongPtrW(HWND window, int index, LONG_PTR value) {
  std::lock_guard lock(TableLock());
  ClassRecord* cls = ClassLocked(window, index);
  if (!cls) return 0;
  if (index == GCLP_HCURSOR) {
    const auto before = reinterpret_cast<ULONG_PTR>(cls->info.hCursor);
    cls->info.hCursor = reinterpret_cast<HCURSOR>(value);
    return before;
  }
  const ULONG_PTR before = cls->info.style;
  cls->info.style = static_cast<UINT>(value);
  return before;
}

ULONG_PTR GetClassLongPtrW(HWND window, int index) {
  std::lock_guard lock(TableLock());
  ClassRecord* cls = ClassLocked(window, index);
  if (!cls) return 0;
  return index == GCLP_HCURSOR ? reinterpret_cast<ULONG_PTR>(cls->info.hCursor) : cls->info.style;
}

int GetClassNameW(HWND window, LPWSTR name, int maxCount) {
  std::u16string text;
  {
    std::lock_guard lock(TableLock());
    WindowPtr record = FindLocked(window);
    if (!record) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // Copied under the lock so that the caller's buffer is written after it is released.
    text = record->cls->name;
  }
  if (!name || maxCount <= 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // One place is kept for the terminator: "Button" with maxCount 4 gives "But" and answers 3. A
  // maxCount of 1 gives an empty string and 0.
  const int count = std::min<int>(static_cast<int>(text.size()), maxCount - 1);
  std::copy_n(text.begin(), count, name);
  name[count] = 0;
  return count;
}
