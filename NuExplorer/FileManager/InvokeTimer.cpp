/*
 * Each timer adds its lifetime to shared per-name totals when destroyed; one mutex guards every
 * access to them.
 */
#include "NuExplorer/FileManager/InvokeTimer.h"

#include <mutex>

#include "Platform/Win32/Tick.h"

namespace {

std::mutex g_lock;

CInvokeTimer::Statistics& Totals() {
  // Never deleted, so timers ending during process exit still find it.
  static auto* totals = new CInvokeTimer::Statistics;
  return *totals;
}

}  // namespace

CInvokeTimer::CInvokeTimer(CString functionName) : m_name(std::move(functionName)), m_start(GetTickCount()) {}

// Unsigned subtraction survives tick wraparound: 0xFFFFFFF0 to 0x10 gives 32 ms.
CInvokeTimer::~CInvokeTimer() { Add(m_name, static_cast<DWORD>(GetTickCount() - m_start)); }

void CInvokeTimer::Add(const CString& functionName, std::uint64_t elapsedMs) {
  std::lock_guard lock(g_lock);
  ++Totals().counts[functionName];
  Totals().totalMs[functionName] += elapsedMs;
}

CInvokeTimer::Statistics CInvokeTimer::Snapshot() {
  std::lock_guard lock(g_lock);
  return Totals();
}

void CInvokeTimer::Reset() {
  std::lock_guard lock(g_lock);
  Totals() = {};
}
