/*
 * Turns one delete or move into two tasks on the drive's pool, one for each updater slot. A task
 * reads its slot when it runs, so an updater set or cleared after Submit still counts.
 */
#include "NuExplorer/DriveService/DriveRecordUpdates.h"

#include <atomic>

#include "NuExplorer/FileManager/Drive.h"

namespace DriveRecordUpdates {
namespace {

std::atomic<Updater> g_sharedFolderUpdater{nullptr};
std::atomic<Updater> g_sharingUpdater{nullptr};

void Post(CDrive& drive, const std::atomic<Updater>& slot, const CString& deletedPath, const CString& newPath) {
  CDrive* target = &drive;
  // The paths are copied because the caller's strings may be gone by then; the slot is a global
  // and can be held by reference.
  drive.m_ThreadPool.Submit([target, &slot, deletedPath, newPath] {
    if (Updater update = slot.load()) update(*target, deletedPath, newPath, 1);
  });
}

}  // namespace

void SetSharedFolderRecordUpdater(Updater updater) { g_sharedFolderUpdater = updater; }
void SetSharingRecordUpdater(Updater updater) { g_sharingUpdater = updater; }

void Submit(CDrive& drive, const CString& deletedPath, const CString& newPath) {
  Post(drive, g_sharedFolderUpdater, deletedPath, newPath);
  Post(drive, g_sharingUpdater, deletedPath, newPath);
}

}  // namespace DriveRecordUpdates
