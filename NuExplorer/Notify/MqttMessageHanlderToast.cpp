// The notices some notifications raise, as desktop toasts.
#include <mutex>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountSettingsMap.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/RootInfo.h"
#include "NuExplorer/Notify/MqttMessageHanlder.h"
#include "OrbCommon/Grapheme.h"
#include "OrbCommon/PathText.h"
#include "Platform/Win32/Tick.h"

namespace {

// An unlock notice of the same folder this soon after the last is not shown.
constexpr ULONGLONG kUnlockNoticeGapMs = 10001;

std::mutex g_hooksLock;
// A function-local static, so it is built on first use whatever the order of static
// initialisation. Access it under g_hooksLock.
NotifyToastHooks& Hooks() {
  static NotifyToastHooks hooks;
  return hooks;
}

CString ToCString(const std::u16string& text) { return CString(text.c_str(), static_cast<int>(text.size())); }

// 0 My Drive, 1 shared folder, 2 share drive, 3 message-room drive.
int RootKind(CDrive& drive, const NotifyData& record) {
  // The drive's own root table wins; the record's rootType is used only for a root not found
  // there. An unrecognised type counts as 0, like My Drive.
  const CString rootPath = drive.m_RootInfoMap.PathByRootId(ToCString(record.folderId));
  if (!rootPath.IsEmpty())
    if (std::shared_ptr<CRootInfo> root = drive.m_RootInfoMap.FindByPath(rootPath)) return root->m_nKind;
  if (record.rootType == u"SHARED_FOLDER") return 1;
  if (record.rootType == u"SHARE_DRIVE") return 2;
  if (record.rootType == u"COLLABO_DRIVE") return 3;
  return 0;
}

// The program's text of the key with its one "%s" replaced by the name.
CString Notice(const char* key, const CString& name) {
  CString text = UIProgram::LocalString(key);
  const int at = text.Find(u"%s");
  // Spliced by hand, not formatted, so a percent sign in the name stays as it is. "Open %s now"
  // with "a.txt" gives "Open a.txt now". A text without the mark is returned unchanged.
  if (at >= 0) text = text.Left(at) + name + text.Mid(at + 2);
  return text;
}

}  // namespace

void SetNotifyToastHooks(NotifyToastHooks hooks) {
  std::lock_guard guard(g_hooksLock);
  Hooks() = std::move(hooks);
}

// Picks at most one notice by setting and action, then shows it through the installed hooks. The
// last-unlock fields are used without a lock, which relies on calls coming from the worker alone.
void CMqttMessageHanlder::ShowNotifyToast(const NotifyData& record) {
  CAccount* account = CAccountManager::GetInstance()->GetActiveAccount();
  if (!account) return;
  CDrive* drive = account->GetDrive();
  if (!drive) return;
  std::shared_ptr<SettingsFacade> settings = AccountSettingsMap::GetInstance().Find(account->m_AccountData.m_strLoginId);
  if (!settings) return;
  const int rootKind = RootKind(*drive, record);
  const CString clientPath = record.GetClientPath(record.folderId, record.path);
  CString text;
  CString folder;
  int kind = 0;
  if (settings->GetUploadNotify() && record.action == "update" && record.resourceType == u"folder") {
    // Only changes in shared folders are announced.
    if (rootKind != 1) return;
    text = Notice("IDS_FOLDER_CHANGE_TIPE", OrbCommon::TruncateTailByGraphemes(OrbCommon::GetFileName(clientPath)));
    kind = 4;
  } else if (settings->GetLockFileNotify() && record.action == "file_unlock") {
    if (rootKind == 0) return;
    folder = OrbCommon::GetParentPath(clientPath, u"\\");
    const ULONGLONG now = GetTickCount64();
    // A suppressed unlock does not move the time, so unlocks in one folder at 0, 6 and 12 s show
    // the first and third. Only the last folder is remembered: A, B, A in quick succession shows
    // all three.
    if (now - m_lastUnlockTime < kUnlockNoticeGapMs && folder == m_lastUnlockFolder) return;
    m_lastUnlockTime = now;
    m_lastUnlockFolder = folder;
    text = Notice("noti_unlock_mes", OrbCommon::TruncateTailByGraphemes(ToCString(record.resourceName)));
    kind = 3;
  } else if (settings->GetRemindMeNotify() && record.action == "add_shared" &&
             ToCString(record.ownerId) != account->m_AccountData.m_strLoginId) {
    text = Notice("noti_member_mes", OrbCommon::TruncateTailByGraphemes(ToCString(record.resourceName)));
    kind = 2;
  }
  // Still empty when no branch applied.
  if (text.IsEmpty()) return;
  NotifyToastHooks hooks;
  {
    std::lock_guard guard(g_hooksLock);
    // Copied so the hooks run outside the lock.
    hooks = Hooks();
  }
  // An unset toastsSupported counts as supported.
  if (!hooks.showToast || (hooks.toastsSupported && !hooks.toastsSupported())) return;
  // Only kind 3 carries a folder; DefaultToastNotificationHandler ignores a click on that kind
  // without one.
  hooks.showToast(text, kind, ToCString(record.resourceKey), kind == 3 ? folder : CString(), false);
}
