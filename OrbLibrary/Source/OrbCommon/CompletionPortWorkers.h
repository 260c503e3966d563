// A completion port with the worker threads that wait on it.
#pragma once

#include <thread>
#include <vector>

#include "Platform/Win32/Types.h"

namespace OrbCommon {

class CCompletionPortWorkers {
 public:
  // Closes the port (so every worker's wait on it fails and the worker
  // ends), then joins the workers and empties the list. Called from one of
  // the workers it throws std::system_error (resource deadlock).
  void Shutdown();

  HANDLE m_port = nullptr;
  std::vector<std::thread> m_workers;
};

}  // namespace OrbCommon
