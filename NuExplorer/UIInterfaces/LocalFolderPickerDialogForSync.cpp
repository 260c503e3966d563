/*
 * Lets the user choose a local folder in a modal dialog and checks the choice before the dialog
 * may close. SelectLocalFolder prepares the picker and runs it; OnFileNameOK is called by the
 * dialog on confirmation, applies the fixed rules first and then the handler's ValidateLocalPath.
 * A refused folder is explained by a message, after which the user can choose again.
 */
#include "NuExplorer/UIInterfaces/LocalFolderPickerDialogForSync.h"

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Sync/SyncPathRules.h"
#include "NuExplorer/UIInterfaces/SyncSettingHandler.h"
#include "NuExplorer/UIInterfaces/SyncSettingShared.h"
#include "OrbCommon/ResourceString.h"
#include "OrbFileSystem/OrbFileSystem.h"
#include "Platform/Shell/KnownFolder.h"
#include "Platform/Window/MessageBox.h"

namespace {

constexpr std::uint32_t kTitleString = 1945;

}  // namespace

const CString& LoadFolderPickerTitle() {
  // The static text lives until the process ends, so the pointer handed to the dialog stays valid.
  // A missing resource gives the built-in title.
  static const CString title = [] {
    CString text = OrbCommon::GetResourceString(kTitleString);
    return text.IsEmpty() ? CString(u"폴더 선택") : text;
  }();
  return title;
}

void ShowUIAlertByKey(const CString& key) {
  if (UIProgramBridge* ui = UIProgram::Bridge()) {
    ui->ShowMessageDlg(ui->GetLocalString("IDS_APP_NAME"), key, true, 2, 0, {}, {}, nullptr);
    return;
  }
  // Without the program a refusal would go unexplained.
  MessageBoxW(nullptr, key.GetString(), u"IDS_APP_NAME", MB_OK);
}

// TRUE keeps the dialog open, FALSE lets it close with the chosen folder.
BOOL LocalFolderPickerDialogForSync::OnFileNameOK() {
  const CString path = GetFolderPath();
  const WinPath chosen(path.GetString());
  CAccountManager* accounts = CAccountManager::Existing();
  CAccount* account = accounts ? accounts->GetActiveAccount() : nullptr;
  const CString letter = account ? account->m_AccountData.m_strDriveLetter : CString();
  // Just the root names are compared: with drive letter "T:", the folder "T:\Docs" is on the drive
  // and refused. Without an account or letter this rule is skipped.
  const bool onDrive = !letter.IsEmpty() && WinPath(chosen.root_name()) == WinPath(WinPath(letter.GetString()).root_name());
  if (onDrive || OrbFileSystem::IsRootPath(chosen) || IsKnownFolder(chosen)) {
    ShowUIAlertByKey(u"alert_select_fld_root");
    return TRUE;
  }
  if (m_Handler) {
    const CString key = m_Handler->ValidateLocalPath(path);
    // Anything other than "ok" is the key of the message to show.
    if (key != CString(u"ok")) {
      ShowUIAlertByKey(key);
      return TRUE;
    }
  }
  return FALSE;
}

CString CSyncSettingHandler::SelectLocalFolder(const CString& initialFolder, CWnd* parent) {
  CString first = initialFolder;
  if (first.IsEmpty()) {
    PWSTR computer = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ComputerFolder, 0, nullptr, &computer)) && computer) first = computer;
    CoTaskMemFree(computer);
  }
  LocalFolderPickerDialogForSync picker(parent);
  picker.m_AccountId = sync_settings::ActiveAccountId();
  picker.m_CurrentFolder = initialFolder;
  picker.m_InitialFolder = first;
  picker.m_Handler = this;
  // The dialog structure holds bare pointers, so m_InitialFolder must not change until DoModal
  // returns.
  picker.m_ofn.lpstrInitialDir = picker.m_InitialFolder.GetString();
  picker.m_ofn.lpstrTitle = LoadFolderPickerTitle().GetString();
  // Cancelling gives back the caller's own folder, even if empty, not the substituted start
  // folder.
  return picker.DoModal() == IDOK ? picker.GetFolderPath() : initialFolder;
}
