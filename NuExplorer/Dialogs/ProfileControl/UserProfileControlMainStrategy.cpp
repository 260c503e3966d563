/*
 * Stacks the two texts over the control's whole width in mode 1 and fills them with the account's
 * name and storage use. Layout reads the client width when it is called, so a new width needs a
 * new call. UpdateTexts changes only content and visibility, never the placement.
 */
#include "NuExplorer/Dialogs/ProfileControl/UserProfileControlMainStrategy.h"

#include "controls/OrbStatic.h"
#include "controls/OrbTheme.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "Platform/Window.h"

namespace {

int Px(double length) { return static_cast<int>(length * GetThemeInfo().m_fDpiScale); }

}  // namespace

void UserProfileControlMainStrategy::Layout(CWnd* control, int& mode, COrbStatic& idText, COrbStatic& usageText) {
  mode = 1;
  CRect client;
  control->GetClientRect(&client);
  idText.SetWindowPos(nullptr, 0, Px(92), client.Width(), Px(20), SWP_NOZORDER | SWP_NOREDRAW);
  usageText.SetWindowPos(nullptr, 0, Px(115), client.Width(), Px(20), SWP_NOZORDER | SWP_NOREDRAW);
  idText.ModifyStyle(0, SS_CENTER);
  usageText.ModifyStyle(0, SS_CENTER);
}

void UserProfileControlMainStrategy::UpdateTexts(CAccount* account, COrbStatic& idText, COrbStatic& usageText) {
  // The hidden texts keep their place and their last strings.
  if (!account) {
    idText.ShowWindow(SW_HIDE);
    usageText.ShowWindow(SW_HIDE);
    return;
  }
  CString usage;
  {
    CDriveHold drive(account);
    if (drive && drive->m_pServerManager) {
      INT64 freeBytes = 0, totalBytes = 0;
      CQuilletVolumeSizeParameter parameter;
      parameter.m_bUseCache = 1;
      parameter.m_bRefresh = 1;
      // If the size call fails, the usage stays empty, and the text is still set and shown below.
      if (drive->m_pServerManager->GetVolumeSize(freeBytes, totalBytes, &parameter))
        usage = FormatStorageUsage(freeBytes, totalBytes);
    }
  }
  idText.SetWindowText(account->GetDisplayName());
  usageText.SetWindowText(usage);
  idText.Invalidate();
  usageText.Invalidate();
  idText.ShowWindow(SW_SHOW);
  usageText.ShowWindow(SW_SHOW);
}
