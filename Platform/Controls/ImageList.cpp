/*
 * Keeps image lists in one process-wide table from handle to record, guarded by a single mutex. A
 * handle is a made-up number that is looked up on each call and never dereferenced. The lists own
 * copies of the icons they are given, so every icon that leaves a list is destroyed here.
 * Functions that drop icons move them out under the lock and call DestroyIcon after releasing it.
 */
#include "Platform/Controls/ImageList.h"

#include <map>
#include <mutex>
#include <vector>

#include "Platform/Gdi.h"
#include "Platform/Win32/Error.h"

namespace {

struct ListRecord {
  int cx = 16;
  int cy = 16;
  std::vector<HICON> images;  // our copies
};

std::mutex& Lock() {
  static std::mutex mutex;
  return mutex;
}
std::map<HIMAGELIST, ListRecord>& Lists() {
  static std::map<HIMAGELIST, ListRecord> lists;
  return lists;
}

// The caller must hold Lock(), and the pointer is good only until the lock is released or the list
// is erased. An unknown handle sets ERROR_INVALID_HANDLE.
ListRecord* FindLocked(HIMAGELIST list) {
  auto it = Lists().find(list);
  if (it == Lists().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &it->second;
}

}  // namespace

HIMAGELIST ImageList_Create(int cx, int cy, UINT, int, int) {
  if (cx <= 0 || cy <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The counter is advanced under the lock, so two threads cannot get the same handle. The first
  // one is 0x6004.
  static ULONG_PTR next = 0x6000;
  std::lock_guard lock(Lock());
  HIMAGELIST handle = reinterpret_cast<HIMAGELIST>(next += 4);
  ListRecord& record = Lists()[handle];
  record.cx = cx;
  record.cy = cy;
  return handle;
}

BOOL ImageList_Destroy(HIMAGELIST list) {
  std::vector<HICON> images;
  {
    std::lock_guard lock(Lock());
    ListRecord* record = FindLocked(list);
    if (!record) return FALSE;
    // The icons must be taken before the erase, which destroys the record.
    images.swap(record->images);
    Lists().erase(list);
  }
  for (HICON icon : images) DestroyIcon(icon);
  return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST list) {
  std::lock_guard lock(Lock());
  ListRecord* record = FindLocked(list);
  return record ? static_cast<int>(record->images.size()) : 0;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
  std::lock_guard lock(Lock());
  ListRecord* record = FindLocked(list);
  if (!record) return FALSE;
  if (cx) *cx = record->cx;
  if (cy) *cy = record->cy;
  return TRUE;
}

int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon) {
  // Copying comes first, so a failed copy leaves the list as it was.
  HICON copy = CopyIcon(icon);
  if (!copy) return -1;
  HICON old = nullptr;
  int at = -1;
  {
    std::lock_guard lock(Lock());
    ListRecord* record = FindLocked(list);
    if (record && index < 0) {
      record->images.push_back(copy);
      at = static_cast<int>(record->images.size()) - 1;
    } else if (record && index < static_cast<int>(record->images.size())) {
      old = record->images[static_cast<std::size_t>(index)];
      record->images[static_cast<std::size_t>(index)] = copy;
      at = index;
    }
  }
  // No slot took the copy: the handle was unknown, or the index was past the end. With three
  // images, index 3 fails; only a negative index appends.
  if (at < 0) DestroyIcon(copy);
  if (old) DestroyIcon(old);
  return at;
}

BOOL ImageList_Remove(HIMAGELIST list, int index) {
  std::vector<HICON> gone;
  {
    std::lock_guard lock(Lock());
    ListRecord* record = FindLocked(list);
    if (!record) return FALSE;
    if (index < 0) {
      gone.swap(record->images);
    } else if (index < static_cast<int>(record->images.size())) {
      gone.push_back(record->images[static_cast<std::size_t>(index)]);
      // Later images move down by one: after removing index 1, the former index 2 is 1.
      record->images.erase(record->images.begin() + index);
    } else {
      return FALSE;
    }
  }
  for (HICON icon : gone) DestroyIcon(icon);
  return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT) {
  HICON icon = nullptr;
  int cx = 0, cy = 0;
  {
    std::lock_guard lock(Lock());
    ListRecord* record = FindLocked(list);
    if (!record || index < 0 || index >= static_cast<int>(record->images.size())) return FALSE;
    icon = record->images[static_cast<std::size_t>(index)];
    cx = record->cx;
    cy = record->cy;
  }
  // Drawn outside the lock; a concurrent removal of this very image is the
  // caller's race, as with any handle.
  return DrawIconEx(dc, x, y, icon, cx, cy, 0, nullptr, DI_NORMAL);
}
