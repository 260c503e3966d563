// The context-menu commands' services in the running program.
#include "NuExplorer/Accounts/AccountDrives.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/ConditionalAccessPolicy.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/ContextMenu/ContextMenuAgent.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/Logging/OrbLOGManager.h"
#include "NuExplorer/ThreadPool/SharedThreadPool.h"

namespace {

constexpr char16_t kErrorIcon[] = u"image/common_ico_error.png";

// Passes each service on to the program's own objects and keeps no state. The main dialog may be
// absent: its methods then do nothing, and LocalString answers with the key itself.
class ProgramHost final : public ContextMenuHost {
 public:
  bool CanAccessService() override { return CConditionalAccessPolicy::CanAccessService(true, true, true); }
  void SubmitEvent(const CStringA& screen, const CStringA& category, const CStringA& action) override {
    COrbLOGManager::GetInstance().SubmitEvent(screen, category, action);
  }
  CDriveHold CurrentDrive(const CString& letter) override {
    CDriveHold drive = GetCurrentAccountDrive();
    if (!drive) return drive;
    // A drive without a letter is identified by its mounting point instead.
    const CString own = drive->m_strDriveLetter.IsEmpty() ? drive->m_strMountingPoint : drive->m_strDriveLetter;
    // Only the first character counts, without regard to case, so "w:" finds the drive "W:".
    // Another letter gives an empty hold, which the agent treats as no drive.
    return own.Left(1).CompareNoCase(letter.Left(1)) == 0 ? std::move(drive) : CDriveHold();
  }
  bool IsProgressFile(const CString& letter, const CString& path) override {
    return CExplorerManager::GetInstance().IsProgressFile(letter, path);
  }
  CString LocalString(const CStringA& key) override {
    return g_pCDevAvizeMainDlg ? g_pCDevAvizeMainDlg->GetLocalString(key) : CString(key.GetString());
  }
  void PostMessageDialog(const CString& title, const CString& content, int style,
                         std::function<void()> onOk) override {
    // With no main dialog the callback is dropped, so work that waits for the OK answer never
    // starts.
    if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->PostMessageDlgRequest(title, content, nullptr, std::move(onOk), style);
  }
  void ShowError(const CString& text) override {
    if (g_pCDevAvizeMainDlg)
      g_pCDevAvizeMainDlg->ShowCommonDlgFull(text, 1, 420, kErrorIcon, CString(), CString(), CString(), CString());
  }
  void ShowCommonDlg(const CString& text, int type) override {
    if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->ShowCommonDlg(text, type);
  }
  void CloseAllDialogs() override {
    if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->CloseAllDlg();
  }
  void LogoutActiveAccount() override {
    // With no active account there is nothing to log out, and the call ends quietly.
    if (CAccount* account = CAccountManager::GetInstance()->GetActiveAccount()) {
      // Names the place the logout came from; the row is the line on which __LINE__ stands.
      LogoutParameter where;
      where.function = "CContextMenuAgent::DoUnmount";
      where.file = __FILE__;
      where.row = __LINE__;
      account->Logout(0, 0, &where);
    }
  }
  void QueueWork(std::function<void()> work) override { GetSharedThreadPool().Submit(std::move(work)); }
  bool OpenPage(KelmoDriveServerManager& server, const char* page, const CString& path) override {
    // Made a std::string so that the comparisons below look at the characters, not at the
    // pointers.
    const std::string name(page);
    // The names must match the ones the agent passes. An unknown name returns false without a call
    // to the server manager.
    if (name == "permission") return server.OpenPermissionPage(path);
    if (name == "memberShare") return server.OpenMemberSharePage(path);
    if (name == "linkShare") return server.OpenLinkSharePage(path);
    if (name == "fileRequest") return server.OpenFileRequestPage(path);
    if (name == "linkHistory") return server.OpenLinkHistoryPage(path);
    if (name == "viewer") return server.OpenViewerPage(path);
    return false;
  }
  bool OpenMailPage(KelmoDriveServerManager& server, const std::vector<CString>& paths) override {
    // The type is fixed here, as "MAIL" is the one type for which the agent asks.
    return server.OpenSendMailPage(u"MAIL", paths);
  }
  bool OpenFileLockInformation(KelmoDriveServerManager& server, const std::vector<CString>& paths) override {
    return server.OpenFileLockInformation(paths);
  }
  bool ChangeLockFile(KelmoDriveServerManager& server, const CString& path, bool lock) override {
    return server.ChangeLockFile(path, lock);
  }
};

}  // namespace

ContextMenuHost& ProgramContextMenuHost() {
  // Built on the first call, which the language makes safe from several threads, and kept until
  // the program ends. Agents hold a reference to it, so it must not be a temporary.
  static ProgramHost host;
  return host;
}
