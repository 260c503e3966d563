// XDG_DATA_HOME for one test. The program keeps its special folders once
// per process: they are asked for anew inside the scope and after it, so
// that each test finds "Backup Files" and the other data folders in its own
// folder, whichever tests ran before it in the same process.
#pragma once

#include <string>

#include "OrbCommon/SystemFolders.h"
#include "testsupport/ScopedEnv.h"

class ScopedDataHome {
 public:
  explicit ScopedDataHome(const std::string& folder) : m_env("XDG_DATA_HOME", folder.c_str()) {
    OrbCommon::Details::ResetSpecialFolderCaches();
  }
  // The caches are emptied before the variable is put back; the next query
  // reads it as restored.
  ~ScopedDataHome() { OrbCommon::Details::ResetSpecialFolderCaches(); }
  ScopedDataHome(const ScopedDataHome&) = delete;
  ScopedDataHome& operator=(const ScopedDataHome&) = delete;

 private:
  testsupport::ScopedEnv m_env;
};
