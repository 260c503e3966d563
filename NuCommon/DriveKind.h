// Drive kinds as the server names them, the routines over drive-relative
// root paths, and the request flags whose construction raises the
// network-error notice.
#pragma once

#include <cstdint>

#include "Platform/MFC/CString.h"

namespace NuUtility {

enum DriveKind : std::int32_t {
  MyDrive = 0,
  SharedFolder = 1,  // "SHARED_FOLDER"
  ShareDrive = 2,    // "SHARE_DRIVE"
  CollaboDrive = 3,  // "COLLABO_DRIVE"
};

struct DriveRootInfo {
  CString rootPath;  // the drive-relative root folder it is shown under
  std::int32_t kind = MyDrive;
};

// The kind of a server drive-type text (exact, case-sensitive) and the
// current language's root folder of that kind: the collaborative drive for
// shared folders and share drives, the message rooms for collaborative
// drives, the own drive for any other text.
DriveRootInfo ResolveDriveKind(CString driveType);

// The path is the own-drive root folder or lies below it (without case).
bool IsMyDrivePath(CString path);

// The first two levels of a path after its trailing backslashes are
// dropped; empty for a path of fewer than two levels.
CString GetFirstTwoLevels(CString path);
// GetFirstTwoLevels in lower case.
CString GetRootKey(CString path);

// The error flags of a request start. When they hold a network-error bit
// (0x8 or 0x20), the network is available (asked at most once per 1000 ms)
// and the program has a main window, the construction posts the
// network-error notice to it.
class RequestErrorFlags {
 public:
  explicit RequestErrorFlags(std::int32_t flags);
  std::int32_t flags;
};

// Whether the network counts as available (asked at most once per 1000 ms).
bool NetworkAvailable();

namespace Details {
// The availability source of RequestErrorFlags (1 available, 0 not); tests
// install their own. Null restores the adapter check. Also forgets the
// cached answer.
using NetworkAvailabilitySource = int (*)();
void SetNetworkAvailabilitySource(NetworkAvailabilitySource source);
}  // namespace Details

}  // namespace NuUtility
