/*
 * Turns a press on a notice balloon into a message for the main window. The kind picks a message
 * number and whether a text goes along; number 0 posts nothing. The press handler runs the base
 * class first, then posts unless the close button was hit, and closes the balloon last.
 */
#include "NuExplorer/Notify/OrbPopupControl.h"

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/MainWindow.h"
#include "Platform/Window/MessageQueue.h"

BEGIN_MESSAGE_MAP(COrbPopupControl, CXTPPopupControl)
ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

BalloonClickMessage BalloonClickMessageOf(int kind) {
  switch (kind) {
    case 1: return {2226, false};
    case 4: case 16: return {3142, true};
    case 8: case 17: return {3143, true};
    case 15: return {3144, false};
    case 18: return {3145, false};
    case 21: return {3147, false};
    default: return {0, false};
  }
}

void COrbPopupControl::OnLButtonDown(UINT flags, CPoint point) {
  CXTPPopupControl::OnLButtonDown(flags, point);
  Click(point);
}

void COrbPopupControl::Click(CPoint point) {
  // The close button's ellipse, (331, 24)-(344, 37) at 100 % scale.
  const double dx = (point.x - 337.5) / 6.5;
  const double dy = (point.y - 30.5) / 6.5;
  const bool onClose = dx * dx + dy * dy <= 1.0;
  const BalloonClickMessage click = BalloonClickMessageOf(m_kind);
  if (!onClose && click.message != 0) {
    if (HWND window = NuUtility::GetMainWindow()) {
      CString* text = nullptr;
      // Kind 8 sends the root landing URL instead of the link; kind 17 posts the same message with
      // its own link.
      if (click.withText)
        text = new CString(m_kind == 8 ? NuUtility::KelmoDriveServerMode::GetInstance().GetRootLandingUrl() : m_link);
      // A successful post hands the text to the receiver; after a failed one it is still owned
      // here.
      if (!PostMessageW(window, click.message, 0, reinterpret_cast<LPARAM>(text))) delete text;
    }
  }
  Close();
}
