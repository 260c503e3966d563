/*
 * Provides Win32 global memory blocks on top of the C heap. GlobalAlloc records each block in one
 * map, and the other calls find it there by handle, with a single mutex guarding the map and the
 * lock counts. A movable block can change address in GlobalReAlloc while unlocked; GlobalLock pins
 * it and hands out the current address.
 */
#include "Platform/Win32/GlobalMemory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "Platform/Win32/Error.h"

#ifndef ERROR_NOT_LOCKED
#define ERROR_NOT_LOCKED 158L
#endif

namespace {

// The lock count is used by movable blocks only and stays 0 for fixed ones.
struct Block {
  void* data = nullptr;
  SIZE_T size = 0;
  bool fixed = false;
  int locks = 0;
};

std::mutex& Mutex() {
  // Never deleted, so calls made while static objects are destroyed still find it.
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// By handle: a movable block's own key, a fixed block's data address.
std::unordered_map<HGLOBAL, Block>& Blocks() {
  static auto* blocks = new std::unordered_map<HGLOBAL, Block>;
  return *blocks;
}

// The caller must hold Mutex() for as long as it uses the returned pointer.
Block* FindLocked(HGLOBAL memory) {
  auto it = Blocks().find(memory);
  return it == Blocks().end() ? nullptr : &it->second;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  void* data = (flags & GMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const bool fixed = !(flags & GMEM_MOVEABLE);
  // A movable handle is the address of a one-byte allocation of its own, so it stays the same when
  // the data moves.
  HGLOBAL handle = fixed ? data : static_cast<HGLOBAL>(new char);
  std::lock_guard lock(Mutex());
  Blocks()[handle] = {data, bytes, fixed, 0};
  return handle;
}

HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags) {
  std::lock_guard lock(Mutex());
  Block* block = FindLocked(memory);
  // Resizing may move the data, which would leave callers of a locked or fixed block with a stale
  // address.
  if (!block || block->fixed || block->locks > 0) {
    SetLastError(block ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* data = std::realloc(block->data, bytes ? bytes : 1);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Only the added part is cleared: growing from 10 to 16 bytes zeroes bytes 10 to 15. This needs
  // the old size, so it comes before the update.
  if ((flags & GMEM_ZEROINIT) && bytes > block->size)
    std::memset(static_cast<char*>(data) + block->size, 0, bytes - block->size);
  block->data = data;
  block->size = bytes;
  return memory;
}

LPVOID GlobalLock(HGLOBAL memory) {
  std::lock_guard lock(Mutex());
  Block* block = FindLocked(memory);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!block->fixed) ++block->locks;
  return block->data;
}

BOOL GlobalUnlock(HGLOBAL memory) {
  std::lock_guard lock(Mutex());
  Block* block = FindLocked(memory);
  if (!block || block->locks == 0) {
    SetLastError(block ? ERROR_NOT_LOCKED : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // FALSE here also means the last lock is gone: after two locks, the first unlock gives TRUE and
  // the second FALSE, with the last error left alone.
  return --block->locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL memory) {
  std::lock_guard lock(Mutex());
  Block* block = FindLocked(memory);
  return block ? block->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  std::lock_guard lock(Mutex());
  auto it = Blocks().find(memory);
  if (it == Blocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return memory;
  }
  std::free(it->second.data);
  if (!it->second.fixed) delete static_cast<char*>(memory);
  Blocks().erase(it);
  return nullptr;
}
