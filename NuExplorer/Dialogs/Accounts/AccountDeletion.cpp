/*
 * Deletes a stored account after a question: the caller's thread runs a modal progress dialog
 * while a worker clears the account's sync records and logs it out. The worker's last act is to
 * ask the dialog to close, and the caller waits for the worker before it returns. Worker and
 * dialog share two atomics, a finished flag and the window handle.
 */
#include "NuExplorer/Dialogs/Accounts/AccountDeletion.h"

#include <future>
#include <string>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/ResourceString.h"
#include "OrbLog/OrbLog.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Window.h"

BEGIN_MESSAGE_MAP(AccountDeletionProgressDlg, CProgressDlg)
  ON_WM_CLOSE()
END_MESSAGE_MAP()

CAccount* FindListedAccount(CAccount* account) {
  if (!account) return nullptr;
  CAccountManager* manager = CAccountManager::Existing();
  if (!manager) return nullptr;
  // Only addresses are compared, so a pointer to an account that was already freed is not
  // dereferenced here.
  for (CAccount* listed : manager->GetAccounts())
    if (listed == account) return account;
  return nullptr;
}

AccountDeletionProgressDlg::AccountDeletionProgressDlg() = default;

BOOL AccountDeletionProgressDlg::OnInitDialog() {
  const BOOL result = CProgressDlg::OnInitDialog();
  // The handle is stored before the flag is read, while Finish sets the flag before it reads the
  // handle. Whichever runs second sees the other's store, so the close gets posted in either
  // order.
  m_hShown.store(m_hWnd);
  if (m_bFinished.load()) PostMessage(WM_CLOSE, 0, 0);
  return result;
}

void AccountDeletionProgressDlg::Finish() {
  m_bFinished.store(true);
  if (HWND shown = m_hShown.load()) ::PostMessageW(shown, WM_CLOSE, 0, 0);
}

void AccountDeletionProgressDlg::OnClose() {
  m_hShown.store(nullptr);
  EndDialog(IDOK);
}

namespace {

void DeleteAccountThread(CAccount* account, bool unmountFirst) {
  if (unmountFirst && account->m_nMountStatus != 0) {
    account->m_nMountStatus = 3;
    account->UnmountDrive(0, 1);
  }
  const CStringA id = OrbCommon::WideToUtf8(account->m_AccountData.m_strUniqueKey);
  const std::string key(id.GetString(), static_cast<std::size_t>(id.GetLength()));
  FolderSyncManager* sync = g_pCDevAvizeMainDlg ? g_pCDevAvizeMainDlg->GetFolderSyncManager() : nullptr;
  if (sync && sync->DeleteAccountSyncInfo(key))
    OrbLogger(u"Sync").Info("Local Sync DB에서 '{}'관련 정보를 삭제했습니다.", key);
  else
    OrbLogger(u"Sync").Error("Local Sync DB에서 '{}' 관련 정보 삭제에 실패했습니다.", key);
  // Logout comes after the steps that read the account; a failed sync cleanup is logged and does
  // not stop it.
  account->Logout(1, 0, nullptr);
}

}  // namespace

bool DeleteAccountWithProgress(CAccount* account, bool unmountFirst, AccountDeletionProgressDlg& progress) {
  if (!FindListedAccount(account) || !g_pCDevAvizeMainDlg) return false;
  const int answer = g_pCDevAvizeMainDlg->ShowCommonDlgFull(
      OrbCommon::GetResourceStringOr(1024, _T("삭제하시고자 하는 계정의 모든 정보가 삭제되며 동기화 연결이 해지됩니다.")
                                           _T("\r\n정말 삭제하시겠습니까?")),
      0, 520, _T("image/common_ico_error.png"), CString(), CString(), CString(), CString());
  // The account may have gone while the question was open.
  if (answer != 1 || !FindListedAccount(account)) return false;
  // std::launch::async forces a separate thread; a deferred task would start only at wait(),
  // behind a modal loop that nothing had ended.
  std::future<void> worker = std::async(std::launch::async, [account, unmountFirst, &progress] {
    DeleteAccountThread(account, unmountFirst);
    progress.Finish();
  });
  progress.DoModal();
  worker.wait();
  return true;
}
