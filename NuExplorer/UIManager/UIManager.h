// The main program's side of the user-interface program: starts it in a job
// and waits for its pipe, ends it, sends it one-way JSON messages (one
// connection each) and asks it for localised texts (over one connection
// kept for them).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Settings/ProxyInfo.h"
#include "NuExplorer/UIInterfaces/UIHandler.h"
#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace Json {
class Value;
}
namespace OrbPipe {
class PipeClient;
}
class CAccountData;
class FolderSyncManager;
struct SyncStatusInformation;

// A notice as the notice messages carry it; an empty uuid is no notice.
struct UINoticeDetail {
  std::string uuid;
  CString url;
  int type = 0;  // 1 forced update, 2 notice to show, others an optional update
  std::int64_t readValue = 0;  // the notice's update time
};

// What the notice manager does for the user-interface program's notice
// requests.
class UINoticeSource {
 public:
  virtual ~UINoticeSource() = default;
  // Fetches the notice list; it reaches the program as "setNoticeList".
  virtual bool GetNoticeListData() = 0;
  // A copy of the stored notice, or one with an empty uuid.
  virtual UINoticeDetail GetNoticeReadInfo(const std::string& uuid) = 0;
  virtual void MarkNoticeRead(const std::string& uuid, std::int64_t readValue) = 0;
  // Downloads what the notice's update needs and hands over to the launcher.
  virtual void RunUpdateAsync(const UINoticeDetail& notice) = 0;
  // A known, non-empty uuid's pop-up time becomes now, in the notice file.
  virtual void RenewNoticePopupTime(const std::string& uuid) = 0;
};

// The pipe the user-interface program serves, and the name the main program
// introduces itself with on it.
inline constexpr char16_t kUIProgramPipeName[] = u"TAVVO_KELMO_DRIVE_UI";
inline constexpr char16_t kUIProgramClientName[] = u"Tavvo Kelmo Drive";

class CUIManager : public UIProgramBridge {
 public:
  // programFolder: where the user-interface program is installed (empty: the
  // folder of the running program); pipeName: the pipe it serves.
  explicit CUIManager(CString programFolder = CString(), std::u16string pipeName = kUIProgramPipeName);
  ~CUIManager() override;
  CUIManager(const CUIManager&) = delete;
  CUIManager& operator=(const CUIManager&) = delete;

  // The handler of a kind as its concrete class: null when the kind has no
  // handler or its handler is of another class. The handlers live as long
  // as the manager; callers never delete them.
  template <class Handler>
  Handler* GetHandler(int kind) const {
    const auto found = m_handlers.find(kind);
    return found == m_handlers.end() ? nullptr : dynamic_cast<Handler*>(found->second.get());
  }

  // Start, poll and, on a failed poll, terminate, up to `attempts` times;
  // non-zero when the program runs and serves its pipe.
  int StartUIProcessWithRecovery(int attempts);
  // Non-zero when the program was started suspended, joined the job and runs.
  int StartUIProcess();
  // Non-zero when the pipe accepted a connection within 5 s of polling.
  int PollingUIPipe();
  int TerminateUIProcess();

  // One message, written compactly with sorted keys; true when written.
  bool SendToUIProcess(const nlohmann::json& message);
  // Only for a jsoncpp value itself: a nlohmann-json argument never looks at
  // a conversion to the jsoncpp type, which callers need not include.
  template <class Value>
    requires std::same_as<Value, Json::Value>
  bool SendToUIProcess(const Value& message) {
    return SendJsonCppToUIProcess(message);
  }
  bool SendJsonCppToUIProcess(const Json::Value& message);
  bool SendToUIProcessImpl(const std::string& messageText);

  // The text for a key, asked of the program once and then cached; the key
  // itself when the program cannot answer in time.
  CString GetLocalString(const std::string& key);
  CString GetLocalString(const CStringA& key) override;
  CString GetLocalString(const char* key) { return GetLocalString(std::string(key)); }
  // The texts for several keys, in their order: those not cached are asked
  // of the program together, each its own request, and their replies
  // awaited together (up to m_replyTimeoutMs).
  std::vector<CString> GetLocalStrings(const std::vector<std::string>& keys);
  std::vector<CString> GetLocalStrings(const std::vector<CStringA>& keys) override;

  // Asks the program for a message dialog ("showMessageDlg"); the callables
  // wait under ids of their own for the program's answer.
  void ShowMessageDlg(const CString& title, const CString& content, bool modal, int style, int type,
                      std::function<void()> onOk, std::function<void()> onCancel, HWND owner) override;
  // The program's answer: the chosen callable runs on the main window's
  // thread (message 3927); both of the dialog's callables are forgotten.
  void ExecuteMessageDlgCallback(const std::string& callbackId, const std::string& unusedCallbackId);

  // The sync engine whose counters and lists the messages report; not
  // owned, null while there is none.
  void SetSyncEngine(FolderSyncManager* engine) override;
  FolderSyncManager* SyncEngine() const { return m_syncEngine.load(); }
  // The notice manager; not owned, null while there is none. It must stay
  // alive while it is set.
  void SetNoticeSource(UINoticeSource* source) { m_noticeSource.store(source); }
  UINoticeSource* NoticeSource() const { return m_noticeSource.load(); }

  // One-way messages about accounts, sync, the tray, windows and notices.
  void NotifyLogin(const CAccountData& account) override;
  // An action with the text as its detail, null for an empty text.
  void SendAction(const CStringA& action, const CString& detail) override;
  void NotifyLogout();
  // Only while an account is active; the engine's fail and conflict count.
  void UpdateSyncStatus(int status) override;
  void UpdateSyncProgress(int total, int completed) override;
  // observerAction: 0 Added ... 6 Unknown; others "Exception".
  void UpdateSyncItem(int observerAction, const std::string& id, const std::u16string& fullPath,
                      const SyncStatusInformation& status) override;
  void ShowSettingDlg(const CStringA& tabId) override;
  void NotifyLoginStatus(bool isLogin) override;
  void HandleWindowsDisplay(const CStringA& windowName, bool show) override;
  void ShowWindow(const CStringA& windowName, bool show) override;
  void SetNoticeList(const std::string& listText);
  void SetNoticeDetail(const UINoticeDetail& notice);
  // A forced update (type 1) first logs the account out through the main
  // window and waits for it.
  void ShowNoticeUpdateAlert(const UINoticeDetail& notice);
  void ShowOnboardDialog() override;
  // The tray panel with the active drive's free and total bytes.
  void ShowTrayDialog() override;

  // The account's base settings, its other devices and the base-setting
  // requests; each needs the base-setting handler and does nothing without.
  void InitBaseConfig();
  // Queues SendLogInList on the shared pool.
  void RequestLogInList();
  // RequestLogInList while the base setting handler is registered.
  void RefreshLogInList() override;
  // "getLogInList" without this machine's addresses (pool thread).
  void SendLogInList();
  void KickOutOther(const CString& clientKey);
  void SetAutoLogin(bool on);
  // Tells the program when the system refused the start-up entry.
  void SetAutoStartUp(bool on);
  // On also signs every other device out, on the shared pool.
  void SetAutoLogout(bool on);
  void KickoutExceptMeJob();
  void SetUseVirtualDrive(bool on);
  bool IsUseVirtualDrive();
  // Under the drive-update lock.
  void UpdateVirtualDrive(const CString& driveName, const CString& driveLetter);
  // Opens the mounted drive, else tells the program the drive's letter.
  void GoToDriveExplorer() override;
  // reason: "afterLogin", "syncStop", "serverChanged", "notEnoughDiskCapacity".
  void RefreshSync11Setting(const CStringA& reason) override;
  // The page's text extracted from the policy failure's description.
  void SetConditionalAccessPolicy(const CString& failure) override;
  void RefreshTraySettingContextMenuResponse();
  void NotifyNetworkChanged(bool available) override;
  // The system proxy's stored credentials to the program's proxy form.
  void OnProxyAuthenticateFail();
  void NotifyProxyAuthenticateFail() override { OnProxyAuthenticateFail(); }
  // Up to m_proxyNoticeAttempts sends, each failure followed by a wait.
  void NotifyProxyAuthenticateFail(const CStringA& userId, const CStringA& password, bool blank);
  void NotifySystemProxySettingChanged(const NetworkProxy& proxy);

  // The answers to the program's list requests: the list in messages of at
  // most "limit" items (all at once without one), none for an empty list.
  void GetSyncFailList(const std::string& detailText);
  void GetSyncConflictList(const std::string& detailText);
  void GetFaqLinks();

  // The operations behind the program's requests.
  // Shows the notice list window, then fetches the list on the shared pool.
  void OpenNoticeList() override;
  void SelectNotice(const std::string& uuid);
  void DoUpgrade(const std::string& uuid);
  // keys: the request's JSON list of fail-list keys, unchanged.
  void RemoveSyncFailItems(const std::string& keys);
  void RemoveSyncConflictItem(const std::string& key);
  void RemoveAllSyncConflictList();
  void RetrySyncFailItems();
  void LocateLocalFile(const std::string& path);
  // The onboarding is no longer due for the active account.
  void CloseOnboardDialog();

  // The command line of the start: the program in the program folder (a
  // development build tree's output when that folder is "x64").
  CString UIProgramCommandLine() const;
  // The running program's process id, 0 when none.
  DWORD UIProcessId() const;

  // How long GetLocalString waits for the reply.
  DWORD m_replyTimeoutMs = 5000;
  // The proxy-refusal notice's attempts and the wait after each failed one.
  int m_proxyNoticeAttempts = 3;
  DWORD m_proxyNoticeRetryMs = 2000;

 private:
  // The handlers by kind, made at the end of the constructor and never
  // changed afterwards, so read without a lock. First member: destroyed last.
  std::map<int, std::unique_ptr<UIHandler>> m_handlers;
  void CreateHandlers();

  // Connects a client for one exchange and checks who serves the pipe;
  // 0 or the connect's error (ERROR_ACCESS_DENIED for a foreign server).
  template <class Client>
  UINT32 ConnectChecked(Client& client) const;

  // The connection the text requests share: made at the first request,
  // and again after the program closed it. Each caller holds its own
  // reference for its exchange; the lock guards only the pointer.
  std::shared_ptr<OrbPipe::PipeClient> TextClient(bool* reused, UINT32* error);
  void DropTextClient(const std::shared_ptr<OrbPipe::PipeClient>& client);
  // The shared connection closed, with the program it spoke to.
  void CloseTextClient();
  std::mutex m_textClientLock;
  std::shared_ptr<OrbPipe::PipeClient> m_textClient;

  CString m_programFolder;  // with its trailing "\"
  std::u16string m_pipeName;

  OrbCommon::CLockObject m_driveUpdateLock{CString()};
  OrbCommon::CLockObject m_cacheLock{CString()};
  std::unordered_map<std::string, CString> m_localStrings;

  OrbCommon::CLockObject m_dialogCallbackLock{CString()};
  std::unordered_map<std::string, std::function<void()>> m_dialogCallbacks;
  std::atomic<unsigned long long> m_nextDialogId{0};

  void SendListInChunks(const char* responseAction, const std::string& detailText, const CString& listText);
  std::atomic<FolderSyncManager*> m_syncEngine{nullptr};
  std::atomic<UINoticeSource*> m_noticeSource{nullptr};

  HANDLE m_hJob = nullptr;
  HANDLE m_hProcess = nullptr;
};
