// One signed-in account of one cloud service: its record, the callback
// that reports its events to the account manager, its virtual drive under a
// lock of its own, its push manager and the mount status of its disk. Each
// service's class signs in, refreshes, logs out and makes the server
// manager.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "NuExplorer/Accounts/AccountData.h"
#include "NuExplorer/Accounts/AccountPushManager.h"
#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CDrive;
class CServerManager;

enum CLOUD_TYPE : INT32 {
  CT_NONE = 0,
  CT_QUILLET = 10,
  CT_ONEDRIVE = 20,
  CT_GOOGLEDRIVE = 30,
  CT_DROPBOX = 40,
  CT_KELMODRIVE = 50,
};

enum ACCOUNT_CALLBACK_TYPE : INT32 {
  ACCOUNT_LOGIN = 0,
  ACCOUNT_LOGOUT = 1,
  ACCOUNT_LOGOUT_AND_DELETE = 2,
  ACCOUNT_INVALID = 3,
  ACCOUNT_FORCE_UPDATE_LOGOUT = 4,
  ACCOUNT_DISCONNECTED_LOGOUT = 5,
};

// The result with which a sign-in ends; the numbers belong to the sign-in.
enum ACCOUNT_LOGIN_RESULT : INT32;

// (event, 0, 0, the account) from every raiser.
using ACCOUNT_CALLBACK = void (*)(ACCOUNT_CALLBACK_TYPE event, UINT64 value, INT64 signedValue, void* context);

// Where a logout was asked for, for the logs.
struct LogoutParameter {
  UINT32 row = 0;
  UINT32 column = 0;
  std::string file;
  std::string function;
};

// "Kelmo Drive", "Quillet", ... by cloud type; empty for others.
CString GetCloudTypeName(int type);
// The kind its drive carries: 0xABCD0520 for the company drive, 0 for types
// without one.
DWORD GetCloudDriveKind(int type);

class CAccount;

// Keeps an account's drive from being deleted while it lives: the deletion
// waits for every hold to end. Empty when the account had no drive.
class CDriveHold {
 public:
  CDriveHold() = default;
  explicit CDriveHold(CAccount* account);
  ~CDriveHold();
  CDriveHold(CDriveHold&& other) noexcept;
  CDriveHold& operator=(CDriveHold&& other) noexcept;
  CDriveHold(const CDriveHold&) = delete;
  CDriveHold& operator=(const CDriveHold&) = delete;

  CDrive* get() const { return m_pDrive; }
  CDrive* operator->() const { return m_pDrive; }
  explicit operator bool() const { return m_pDrive != nullptr; }

 private:
  void Release();
  CAccount* m_pAccount = nullptr;
  CDrive* m_pDrive = nullptr;
};

class CAccount {
 public:
  explicit CAccount(CAccountData data);
  // Waits until no unmount thread of the account runs any more, running
  // the messages other threads send to this thread meanwhile, then deletes
  // the drive.
  virtual ~CAccount();
  CAccount(const CAccount&) = delete;
  CAccount& operator=(const CAccount&) = delete;

  virtual void Initialize(ACCOUNT_CALLBACK callback, void* context);
  virtual ACCOUNT_LOGIN_RESULT Login(CString text) = 0;
  virtual ACCOUNT_LOGIN_RESULT RefreshToken() = 0;
  virtual int Logout(int deleteLoginId, int disconnectedLogout, LogoutParameter* where) = 0;
  virtual bool HasClient() = 0;
  virtual CServerManager* CreateServerManager() = 0;
  // Readies the drive (kind, label, letter) for the account's disk; 1 when
  // the disk is mounted.
  virtual int MountDrive();
  // `flag` deletes the drive's storage with the unmount; `reload` reloads the
  // record afterwards.
  virtual void UnmountDrive(int reload, int flag);
  virtual CString GetDisplayName();

  // The drive, or null; read under m_DriveLock. Only the account's own
  // thread of control may use it unheld: others take a CDriveHold.
  CDrive* GetDrive();
  // Takes the drive out of the account, waits until no CDriveHold holds it
  // any more and deletes it.
  void DeleteDrive();

  // An unmount thread for this account starts or ends; the destructor waits
  // for the count to reach 0.
  void BeginUnmountThread();
  void EndUnmountThread();

  CAccountData m_AccountData;
  int m_bInitialized = 0;
  int m_nMountStatus = 0;  // 0 not mounted, 1 mounting, 2 mounted, 3 unmounting
  ACCOUNT_CALLBACK m_pfnCallback = nullptr;
  void* m_pCallbackData = nullptr;
  std::atomic<LONG> m_nUnmountThreads{0};
  CDrive* m_pDrive = nullptr;  // owned; under m_DriveLock
  OrbCommon::CLockObject m_DriveLock{CString()};
  std::shared_ptr<AccountPushManager> m_pNotify;

  // How long the destructor waits between its log lines.
  static constexpr DWORD kUnmountWaitLogInterval = 11000;

 private:
  friend class CDriveHold;
  HANDLE m_hUnmountsEnded;  // auto-reset; raised when the count drops to 0
  std::mutex m_HoldLock;
  std::condition_variable m_HoldsEnded;
  int m_nDriveHolds = 0;
};
