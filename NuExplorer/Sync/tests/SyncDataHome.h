// The private data folder of the sync test program: the product folders are
// found once per process, so every test that needs the Accounts folder
// shares this one.
#pragma once

#include <stdlib.h>

#include <string>

#include "OrbCommon/SystemFolders.h"
#include "testsupport/TempDir.h"

inline const std::string& DataHome() {
  static testsupport::TempDir folder("kd-sync-data");
  static const bool set = [] {
    ::setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
    OrbCommon::Details::ResetSpecialFolderCaches();
    return true;
  }();
  (void)set;
  return folder.Path();
}
