// The names and drive-relative paths of the drive's top folders in the UI
// language, as the main program creates them.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

struct DriveAreaNames {
  CString MyDriveName, MyDrivePath;
  CString ShareName, SharePath;
  CString SharedName, SharedPath;    // received shares
  CString SharingName, SharingPath;  // given shares
  CString FavoriteName, FavoritePath;
  CString RecycleBinName, RecycleBinPath;
  CString InformationName, InformationPath;
  CString CollaborativeDriveName, CollaborativeDrivePath;
  CString MessageName, MessagePath;
  CString AutoUploadPath;
  CString InternalDataPath;
  CString CertificatePath;
  CString ProtectedOriginalPath;
};

// The table of a UI language: Korean for 1042, Japanese for 1041, Chinese
// for 2052 and 1028, English for any other.
DriveAreaNames MakeDriveAreaNames(LANGID language);
// The table of the UI language, read once in the process.
const DriveAreaNames& GetDriveAreaNames();
