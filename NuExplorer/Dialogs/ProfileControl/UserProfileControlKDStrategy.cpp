/*
 * Places the two texts beside the picture in mode 4 and fills them from the account's drive.
 * Layout and the signed-in branch share one placement, because the sign-in text moves and narrows
 * the id text and a later sign-in has to put it back.
 */
#include "NuExplorer/Dialogs/ProfileControl/UserProfileControlKDStrategy.h"

#include "controls/OrbStatic.h"
#include "controls/OrbTheme.h"
#include "controls/UIFont.h"
#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"
#include "Platform/Window.h"

namespace {

// Truncates: 21 at scale 1.5 is 31.5 and gives 31.
int Px(double length) { return static_cast<int>(length * GetThemeInfo().m_fDpiScale); }

void PlaceBesidePicture(COrbStatic& idText, COrbStatic& usageText) {
  idText.SetWindowPos(nullptr, Px(52), Px(2), Px(200), Px(20), SWP_NOZORDER | SWP_NOREDRAW);
  usageText.SetWindowPos(nullptr, Px(52), Px(21), Px(200), Px(20), SWP_NOZORDER | SWP_NOREDRAW);
}

}  // namespace

void UserProfileControlKDStrategy::Layout(CWnd*, int& mode, COrbStatic& idText, COrbStatic& usageText) {
  mode = 4;
  PlaceBesidePicture(idText, usageText);
}

void UserProfileControlKDStrategy::UpdateTexts(CAccount* account, COrbStatic& idText, COrbStatic& usageText) {
  CString id, usage;
  CDriveHold drive(account);
  // An account without a drive is treated like nobody and gets the sign-in text.
  if (account && drive) {
    id = account->GetDisplayName();
    if (drive->m_pServerManager) {
      INT64 freeBytes = 0, totalBytes = 0;
      if (drive->m_pServerManager->GetVolumeSize(freeBytes, totalBytes, nullptr)) {
        usage = FormatStorageUsage(freeBytes, totalBytes);
        // A total of 0 does not count as full. The message is posted, so the texts below are
        // filled before it is handled.
        if (freeBytes == 0 && totalBytes != 0)
          if (HWND main = NuUtility::GetMainWindow()) PostMessageW(main, NuUtility::kLogoutMessage, 0, 0);
      }
      idText.SetTextFont(Px(17), FW_BOLD, g_strFallbackFontFace);
      usageText.SetTextFont(Px(17), FW_NORMAL, g_strFallbackFontFace);
      usageText.ShowWindow(SW_SHOW);
      PlaceBesidePicture(idText, usageText);
    }
  } else {
    id = OrbCommon::GetResourceStringOr(2311, _T("로그인"));
    idText.SetTextFont(Px(17), FW_BOLD, g_strFallbackFontFace);
    usageText.ShowWindow(SW_HIDE);
    CClientDC dc(&idText);
    // The width is measured in the font set above; the DC's own font goes back before the DC is
    // released.
    CFont* old = dc.SelectObject(&idText.m_font);
    const CSize extent = dc.GetTextExtent(id);
    dc.SelectObject(old);
    idText.SetWindowPos(nullptr, Px(52), Px(11), extent.cx, Px(20), SWP_NOZORDER | SWP_NOREDRAW);
  }
  idText.SetWindowText(id);
  usageText.SetWindowText(usage);
  idText.Invalidate();
  usageText.Invalidate();
}
