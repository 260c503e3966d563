// What a click on one of the program's toasts does: the tray dialog for the
// shell's notices, the item's web page for the push notices.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/Toast/WinToastHandler.h"

// The main window's private message that shows the tray dialog.
inline constexpr UINT kShowTrayDialogMessage = 3151;

class DefaultToastNotificationHandler : public WinToastLib::IWinToastHandler {
 public:
  // kind: the notice kind (2 member, 3 unlock, 4 folder; 1, 5, 6 the
  // shell's); itemKey: the item the toast is about; folder: its folder.
  DefaultToastNotificationHandler(int kind, CString itemKey, CString folder)
      : m_kind(kind), m_itemKey(std::move(itemKey)), m_folder(std::move(folder)) {}

  void toastActivated(int actionIndex) const override;
  void toastActivated() const override;
  void toastDismissed(WinToastDismissalReason state) const override;
  void toastFailed(HRESULT error) const override;

 private:
  int m_kind;
  CString m_itemKey;
  CString m_folder;
};
