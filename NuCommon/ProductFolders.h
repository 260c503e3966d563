// The product's per-user folders, the installed version and the rotation of
// the legacy log file.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/MFC/CString.h"

namespace NuUtility {

// "<local application data>\Tavvo Kelmo Drive", created with its parents on
// the first call; returned also when it cannot be created.
CString GetAppDataDir();

// "<product folder>\Accounts", created on the first call (a failure is
// logged under "Debug"); returned in every case.
std::u16string GetAppDataAccountsDir();

// The path of the log file of that name in "<product folder>\Logs", which
// is created. An existing file is first copied to
// "<stem>_<YYYY-MM-DD_HHMMSS of its creation, local><extension>"; then every
// regular file of the folder whose last write is more than 7 days old is
// deleted (a symbolic link is removed itself, never followed).
CString LogBackup(CString logFileName);

// The string value "version" of the product key under HKEY_LOCAL_MACHINE;
// empty (and asked again next time) while it is missing.
CString GetInstalledVersion();

namespace Details {
// "<stem>_<time stamp><extension>" for a file created at the UTC file time.
CString LogBackupName(CString logFileName, std::uint64_t creationFileTime);
// Forgets the folders and the version found: the next calls look again.
void ResetProductFolderCaches();
}  // namespace Details

}  // namespace NuUtility
