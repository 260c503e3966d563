// Whether a local folder lies inside another cloud-storage client's
// synchronised folder (so that it cannot be a sync pair's local side).
#pragma once

#include "Platform/MFC/CString.h"

class CloudProviderChecker {
 public:
  // An existing path that is a cloud-files placeholder, or lies inside an
  // older drive client's folder or the OneDrive folder. False for a path
  // that cannot be opened.
  static bool IsInsideOtherCloudProvider(CString localPath);
  // The path is an older drive client's "Hybrid Root" or lies below it.
  static bool IsInsideOldDriveRoot(CString localPath);
  // The path is the OneDrive "UserFolder" or lies below it.
  static bool IsInsideExternalDrive(CString localPath);
};

// The HKEY_CURRENT_USER keys of the older drive clients, each with the
// string value "Hybrid Root".
extern const char16_t* const kOldDriveClientKeys[3];
