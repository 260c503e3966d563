/*
 * Passes one record through up to three receivers in a fixed order, for two kinds of drive only.
 * Each factory may return null, which skips that step without stopping the later ones. The last
 * receiver is a replaceable function shared by the whole process and guarded by a lock.
 */
#include "NuExplorer/Notify/DriveNotifyDispatch.h"

#include <mutex>

#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/Notify/NotifyData.h"
#include "NuExplorer/Notify/NotifyMountMessageHandler.h"
#include "NuExplorer/Notify/NotifyUIMessageHandler.h"
#include "OrbCommon/ScopeTimer.h"

namespace {

constexpr DWORD kPersonalStorageDrive = 0xABCD0100;
constexpr DWORD kCompanyDrive = 0xABCD0520;

std::mutex g_handOffLock;
std::function<void(const NotifyData&)>& HandOff() {
  static std::function<void(const NotifyData&)> handOff;
  return handOff;
}

}  // namespace

void DriveDoNotify(CDrive& drive, const NotifyData& record) {
  OrbCommon::CScopeTimer scope(u"UI", u"CDrive::DoNotify");
  if (drive.m_dwDriveKind != kPersonalStorageDrive && drive.m_dwDriveKind != kCompanyDrive) return;
  if (std::unique_ptr<NotifyMountMessageHandler> handler =
          CreateNotifyMountMessageHandler(record, drive.m_pServerManager))
    handler->HandleNotifyMessage(record);
  if (std::unique_ptr<NotifyUIMessageHandler> handler = CreateNotifyUIMessageHandler(&record))
    handler->HandleNotifyMessage(record);
  // Copied under the lock but called outside it, so a slow hand-off does not block
  // SetNotifySyncHandOff, and one that calls it does not deadlock.
  std::function<void(const NotifyData&)> handOff;
  {
    std::lock_guard guard(g_handOffLock);
    handOff = HandOff();
  }
  if (handOff) handOff(record);
}

// An empty function turns the hand-off off. A call already under way may still use the old
// function after this returns.
void SetNotifySyncHandOff(std::function<void(const NotifyData& record)> handOff) {
  std::lock_guard guard(g_handOffLock);
  HandOff() = std::move(handOff);
}
