// The drive's shared-folder and sharing record updates that follow a
// delete or a move. They run on the drive's own pool, which the drive
// drains before it goes, so they never outlive the drive they update.
#pragma once

#include "Platform/MFC/CString.h"

class CDrive;

namespace DriveRecordUpdates {

// (drive, deleted client path, new client path, flag). Null runs nothing.
using Updater = void (*)(CDrive& drive, const CString& deletedPath, const CString& newPath, int flag);

void SetSharedFolderRecordUpdater(Updater updater);
void SetSharingRecordUpdater(Updater updater);

// Submits both updates for the change to the drive's pool; the call does
// not wait for them.
void Submit(CDrive& drive, const CString& deletedPath, const CString& newPath);

}  // namespace DriveRecordUpdates
