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

struct HandleTable {
  // Lookups, on every call that takes a handle, share it.
  std::shared_mutex lock;
  std::unordered_map<UINT_PTR, std::shared_ptr<KernelObject>> objects;
  UINT_PTR next = kFirstHandle;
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
  std::lock_guard<std::shared_mutex> guard(t.lock);
  UINT_PTR value = t.next;
  t.next += 4;
  if (t.next >= kReservedStart && t.next < kReservedEnd) t.next = kReservedEnd;
  t.objects.emplace(value, std::move(object));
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
  HandleTable& t = Table();
  std::shared_lock<std::shared_mutex> guard(t.lock);
  auto it = t.objects.find(reinterpret_cast<UINT_PTR>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> UnregisterHandle(HANDLE handle) {
  if (!IsIssuable(handle)) return nullptr;
  HandleTable& t = Table();
  std::lock_guard<std::shared_mutex> guard(t.lock);
  auto it = t.objects.find(reinterpret_cast<UINT_PTR>(handle));
  if (it == t.objects.end()) return nullptr;
  std::shared_ptr<KernelObject> object = std::move(it->second);
  t.objects.erase(it);
  return object;
}

std::size_t OpenHandleCount() {
  HandleTable& t = Table();
  std::lock_guard<std::shared_mutex> guard(t.lock);
  return t.objects.size();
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
