/*
 * Runs the life of one account's virtual drive: mounting, unmounting, shared use and deletion.
 * Users of the drive take a CDriveHold, which is counted in the account; DeleteDrive first
 * detaches the pointer, so no new hold can start, and then waits for the count to reach 0. Unmount
 * threads are counted separately, and the destructor waits for them before it stops the push
 * manager and deletes the drive. Mounting and unmounting record their progress in m_nMountStatus.
 */
#include "NuExplorer/Accounts/Account.h"

#include <chrono>

#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/FileManager/CBFSManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Window/MessageQueue.h"

namespace {

struct CloudTypeRow {
  int type;
  const char16_t* name;
  DWORD driveKind;
};

constexpr CloudTypeRow kCloudTypes[] = {
    {CT_QUILLET, u"Quillet", 0xABCD0100},         {CT_ONEDRIVE, u"OneDrive", 0xABCD0200},
    {CT_GOOGLEDRIVE, u"Google Drive", 0xABCD0300}, {CT_DROPBOX, u"Dropbox", 0xABCD0400},
    {CT_KELMODRIVE, u"Kelmo Drive", 0xABCD0520},
};

// The result points into the constant table, so it stays valid for the whole run. A type without a
// row, such as CT_NONE, gives null, which the two callers turn into an empty name and a kind of 0.
const CloudTypeRow* FindCloudType(int type) {
  for (const CloudTypeRow& row : kCloudTypes)
    if (row.type == type) return &row;
  return nullptr;
}

}  // namespace

CString GetCloudTypeName(int type) {
  const CloudTypeRow* row = FindCloudType(type);
  return row ? CString(row->name) : CString();
}

DWORD GetCloudDriveKind(int type) {
  const CloudTypeRow* row = FindCloudType(type);
  return row ? row->driveKind : 0;
}

CAccount::CAccount(CAccountData data)
    : m_AccountData(std::move(data)), m_hUnmountsEnded(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CAccount::~CAccount() {
  // An unmount thread still uses the account; it may be sending to this
  // thread, so sent messages run while the wait lasts.
  for (;;) {
    // The count ends this loop, not the event. The event can still be raised from an earlier
    // moment when the count touched 0, with another thread started since, so each wake-up reads
    // the count again.
    const LONG running = m_nUnmountThreads.load();
    if (running <= 0) break;
    const DWORD r = MsgWaitForMultipleObjects(1, &m_hUnmountsEnded, FALSE, kUnmountWaitLogInterval, QS_SENDMESSAGE);
    // With one handle in the wait, WAIT_OBJECT_0 + 1 means a message sent by another thread is
    // pending. PeekMessageW delivers it while looking at the queue, and PM_NOREMOVE leaves posted
    // messages where they are.
    if (r == WAIT_OBJECT_0 + 1) {
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    } else if (r == WAIT_TIMEOUT) {
      OrbLogger(u"Account").Warn("Account destruction waits for {} unmount thread(s)", m_nUnmountThreads.load());
    } else if (r == WAIT_FAILED) {
      OrbLogger(u"Account").Error("Account destruction cannot wait for its unmount threads: error {}", GetLastError());
      // A failed message wait returns at once; this plain wait keeps the loop from spinning and
      // flooding the log.
      WaitForSingleObject(m_hUnmountsEnded, kUnmountWaitLogInterval);
    }
  }
  // A notification job may be applying a record to the drive: the manager
  // stops first (pulse, worker, queue and the running job).
  if (m_pNotify) m_pNotify->Stop();
  DeleteDrive();
  m_pNotify.reset();
  CloseHandle(m_hUnmountsEnded);
}

void CAccount::Initialize(ACCOUNT_CALLBACK callback, void* context) {
  m_bInitialized = 1;
  m_pfnCallback = callback;
  m_pCallbackData = context;
  // The push manager of the account's session, none before it is made.
  m_pNotify.reset();
}

CDrive* CAccount::GetDrive() {
  OrbCommon::CLockGuard guard(&m_DriveLock);
  return m_pDrive;
}

// The caller must not have a CDriveHold of its own on this account: its count would never drop and
// the wait below would not end.
void CAccount::DeleteDrive() {
  CDrive* drive = nullptr;
  {
    // Once the pointer is null under this lock, a new CDriveHold comes up empty, so the count can
    // only fall from here on.
    OrbCommon::CLockGuard guard(&m_DriveLock);
    drive = m_pDrive;
    m_pDrive = nullptr;
  }
  if (!drive) return;
  {
    // A hold is an event handler's or a mount's use of the drive: it ends.
    std::unique_lock lock(m_HoldLock);
    // wait_for gives up m_HoldLock while it sleeps, so Release can lower the count. A timeout only
    // writes a log line and waits again; the drive is not deleted while a hold remains.
    while (!m_HoldsEnded.wait_for(lock, std::chrono::milliseconds(kUnmountWaitLogInterval),
                                  [this] { return m_nDriveHolds == 0; }))
      OrbLogger(u"Account").Warn("The drive's deletion waits for {} user(s) of it", m_nDriveHolds);
  }
  delete drive;
}

CDriveHold::CDriveHold(CAccount* account) {
  if (!account) return;
  // The drive lock is kept until the hold is counted. DeleteDrive therefore either detaches the
  // drive first, and this hold stays empty, or finds the hold in the count and waits for it.
  OrbCommon::CLockGuard guard(&account->m_DriveLock);
  if (!account->m_pDrive) return;
  std::lock_guard lock(account->m_HoldLock);
  ++account->m_nDriveHolds;
  m_pAccount = account;
  m_pDrive = account->m_pDrive;
}

CDriveHold::~CDriveHold() { Release(); }

// The source is emptied so that its destructor does not lower the count a second time for the same
// hold.
CDriveHold::CDriveHold(CDriveHold&& other) noexcept : m_pAccount(other.m_pAccount), m_pDrive(other.m_pDrive) {
  other.m_pAccount = nullptr;
  other.m_pDrive = nullptr;
}

CDriveHold& CDriveHold::operator=(CDriveHold&& other) noexcept {
  if (this != &other) {
    Release();
    m_pAccount = other.m_pAccount;
    m_pDrive = other.m_pDrive;
    other.m_pAccount = nullptr;
    other.m_pDrive = nullptr;
  }
  return *this;
}

void CDriveHold::Release() {
  if (!m_pAccount) return;
  {
    // Told under the lock: once the count is 0 the waiting deletion may go
    // on and the account, with the condition, may be gone.
    std::lock_guard lock(m_pAccount->m_HoldLock);
    --m_pAccount->m_nDriveHolds;
    m_pAccount->m_HoldsEnded.notify_all();
  }
  m_pAccount = nullptr;
  m_pDrive = nullptr;
}

void CAccount::BeginUnmountThread() { ++m_nUnmountThreads; }

void CAccount::EndUnmountThread() {
  if (--m_nUnmountThreads <= 0) SetEvent(m_hUnmountsEnded);
}

int CAccount::MountDrive() {
  m_nMountStatus = 1;
  CAccountManager* manager = CAccountManager::GetInstance();
  // Refreshes the record before its type, drive name and letter are used below.
  manager->LoadAccountData(m_AccountData.m_strUniqueKey, m_AccountData);
  CDriveHold drive(this);
  if (!drive) {
    m_nMountStatus = 0;
    return 0;
  }
  // For example, type 50 with an empty drive name gives kind 0xABCD0520 and the label "Kelmo
  // Drive".
  drive->m_dwDriveKind = GetCloudDriveKind(m_AccountData.m_nType);
  drive->m_strVolumeLabel =
      m_AccountData.m_strDriveName.IsEmpty() ? GetCloudTypeName(m_AccountData.m_nType) : m_AccountData.m_strDriveName;
  if (m_AccountData.m_strDriveLetter.IsEmpty()) {
    m_AccountData.m_strDriveLetter = CAccountManager::GetFreeDriveLetter(CString(), CString());
    manager->UpdateAccountData(m_AccountData);
  }
  // The manager's answer replaces the letter; an empty one means the mount failed, and it also
  // makes UnmountDrive skip its unmount step.
  m_AccountData.m_strDriveLetter = CCBFSManager::GetInstance().MountCustomDrive(this);
  if (!m_AccountData.m_strDriveLetter.IsEmpty()) {
    m_nMountStatus = 2;
    return 1;
  }
  m_nMountStatus = 0;
  return 0;
}

void CAccount::UnmountDrive(int reload, int flag) {
  if (m_nMountStatus != 0 && !m_AccountData.m_strDriveLetter.IsEmpty()) {
    m_nMountStatus = 3;
    CCBFSManager& drives = CCBFSManager::GetInstance();
    {
      OrbCommon::CLockGuard guard(&drives.m_Lock);
      // Declared after the guard, so the hold ends before the manager's lock is released; both are
      // gone before the thumbnail providers are told.
      CDriveHold drive(this);
      if (drive && drive->m_bMounted) drive->UnmountFileSystem(flag);
    }
    drives.SendDriveInformationToThumbnailProviders();
  }
  if (reload) CAccountManager::GetInstance()->LoadAccountData(m_AccountData.m_strUniqueKey, m_AccountData);
  m_nMountStatus = 0;
}

CString CAccount::GetDisplayName() { return m_AccountData.m_strLoginId; }
