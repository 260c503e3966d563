/*
 * Stops the pool in a fixed order, port first and threads second.
 */
#include "OrbCommon/CompletionPortWorkers.h"

#include <system_error>

#include "Platform/Win32/Handle.h"

namespace OrbCommon {

void CCompletionPortWorkers::Shutdown() {
  // The check comes before any change, so a throw leaves port and workers untouched.
  for (const std::thread& worker : m_workers)
    if (worker.get_id() == std::this_thread::get_id())
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  if (m_port) {
    CloseHandle(m_port);
    m_port = nullptr;
  }
  for (std::thread& worker : m_workers)
    if (worker.joinable()) worker.join();
  m_workers.clear();
}

}  // namespace OrbCommon
