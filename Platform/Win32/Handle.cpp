#include "Platform/Win32/Handle.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "Platform/Win32/Error.h"

namespace Platform {
namespace {

// Handle values are multiples of four and are never reused, so a stale
// handle never reaches a newer object. The range of the predefined registry
// keys (0x80000000...) is skipped so an HKEY from the table never collides.
constexpr UINT_PTR kFirstHandle = 4;
constexpr UINT_PTR kReservedStart = 0x80000000u;
constexpr UINT_PTR kReservedEnd = 0x80001000u;

// The table is split by handle value: lookups, on every call that takes a
// handle, share a part's lock, and threads working on handles of their own
// stay off each other's cache lines.
struct alignas(64) HandleShard {
  std::shared_mutex lock;
  std::unordered_map<UINT_PTR, std::shared_ptr<KernelObject>> objects;
};

constexpr std::size_t kShards = 64;

struct HandleTable {
  HandleShard shards[kShards];
  alignas(64) std::atomic<UINT_PTR> next{kFirstHandle};

  HandleShard& ShardOf(UINT_PTR value) { return shards[(value >> 2) % kShards]; }
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives static destructors
  return *table;
}

// Pseudo-handles -2 ... -9 (-1 is INVALID_HANDLE_VALUE).
constexpr LONG_PTR kFirstPseudo = -2;
constexpr int kPseudoCount = 8;
std::atomic<PseudoHandleResolver> g_pseudo[kPseudoCount];

int PseudoIndex(HANDLE handle) {
  const LONG_PTR value = reinterpret_cast<LONG_PTR>(handle);
  const LONG_PTR index = kFirstPseudo - value;
  return index >= 0 && index < kPseudoCount ? static_cast<int>(index) : -1;
}

bool IsIssuable(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
  if (!object) return nullptr;
  HandleTable& t = Table();
  UINT_PTR value;
  do {
    value = t.next.fetch_add(4, std::memory_order_relaxed);
  } while (value >= kReservedStart && value < kReservedEnd);
  HandleShard& shard = t.ShardOf(value);
  std::lock_guard<std::shared_mutex> guard(shard.lock);
  shard.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

void RegisterPseudoHandle(HANDLE value, PseudoHandleResolver resolver) {
  const int index = PseudoIndex(value);
  if (index >= 0) g_pseudo[index].store(resolver, std::memory_order_release);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  if (const int index = PseudoIndex(handle); index >= 0) {
    PseudoHandleResolver resolve = g_pseudo[index].load(std::memory_order_acquire);
    return resolve ? resolve() : nullptr;
  }
  if (!IsIssuable(handle)) return nullptr;
  HandleShard& shard = Table().ShardOf(reinterpret_cast<UINT_PTR>(handle));
  std::shared_lock<std::shared_mutex> guard(shard.lock);
  auto it = shard.objects.find(reinterpret_cast<UINT_PTR>(handle));
  return it == shard.objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> UnregisterHandle(HANDLE handle) {
  if (!IsIssuable(handle)) return nullptr;
  HandleShard& shard = Table().ShardOf(reinterpret_cast<UINT_PTR>(handle));
  std::lock_guard<std::shared_mutex> guard(shard.lock);
  auto it = shard.objects.find(reinterpret_cast<UINT_PTR>(handle));
  if (it == shard.objects.end()) return nullptr;
  std::shared_ptr<KernelObject> object = std::move(it->second);
  shard.objects.erase(it);
  return object;
}

std::size_t OpenHandleCount() {
  std::size_t count = 0;
  for (HandleShard& shard : Table().shards) {
    std::shared_lock<std::shared_mutex> guard(shard.lock);
    count += shard.objects.size();
  }
  return count;
}

}  // namespace Platform

BOOL CloseHandle(HANDLE handle) {
  if (Platform::PseudoIndex(handle) >= 0 && Platform::LookupHandle(handle)) return TRUE;
  std::shared_ptr<Platform::KernelObject> object = Platform::UnregisterHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return object->Close();
}
