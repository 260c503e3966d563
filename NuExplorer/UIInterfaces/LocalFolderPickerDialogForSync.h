// The folder picker through which the user chooses a sync pair's local
// folder: a choice that the sync rules refuse is explained by the
// user-interface program and the picker stays open.
#pragma once

#include <string>

#include "Platform/MFC/CString.h"
#include "Platform/MFC/FileDialog.h"

class CSyncSettingHandler;

class LocalFolderPickerDialogForSync : public CFolderPickerDialog {
 public:
  explicit LocalFolderPickerDialogForSync(CWnd* parent) : CFolderPickerDialog(nullptr, 0, parent) {}

  std::string m_AccountId;
  CString m_CurrentFolder;
  CString m_InitialFolder;
  CSyncSettingHandler* m_Handler = nullptr;

 protected:
  BOOL OnFileNameOK() override;
};

// The picker's title, loaded once per process.
const CString& LoadFolderPickerTitle();
// The message of the key, shown by the user-interface program; without it,
// by a local message box.
void ShowUIAlertByKey(const CString& key);
