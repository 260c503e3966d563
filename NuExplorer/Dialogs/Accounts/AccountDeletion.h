// The deletion of a stored account that the sign-in and account-settings
// windows share: the question, then the work on a worker thread while a
// progress dialog runs modally on the window's thread.
#pragma once

#include <atomic>

#include "controls/ProgressDlg.h"

class CAccount;

// The account when the account manager still lists it, else null: the
// windows get accounts as plain pointers in messages.
CAccount* FindListedAccount(CAccount* account);

// The progress dialog of a deletion: the worker's close ends it, also when
// the worker ends before the window exists.
class AccountDeletionProgressDlg : public CProgressDlg {
 public:
  AccountDeletionProgressDlg();
  BOOL OnInitDialog() override;
  // From the worker: ends the modal loop now or as soon as the window exists.
  void Finish();

 protected:
  void OnClose();
  DECLARE_MESSAGE_MAP()

 private:
  std::atomic<bool> m_bFinished{false};
  std::atomic<HWND> m_hShown{nullptr};
};

// Asks the delete question over `owner`; on 1 signs the listed account out
// and deletes it on a worker thread (its drive unmounted first with
// `unmountFirst`, its sync pairs removed), showing `progress` meanwhile.
// True when the deletion ran.
bool DeleteAccountWithProgress(CAccount* account, bool unmountFirst, AccountDeletionProgressDlg& progress);
