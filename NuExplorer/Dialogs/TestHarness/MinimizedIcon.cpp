/*
 * Lets a dialog's paint handler draw its icon while minimised and fall back to normal painting
 * otherwise.
 */
#include "NuExplorer/Dialogs/TestHarness/MinimizedIcon.h"

#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"
#include "Platform/Window.h"

bool PaintMinimizedIcon(CWnd& window, HICON icon) {
  if (!IsIconic(window.GetSafeHwnd())) return false;
  CPaintDC dc(&window);
  window.SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
  CRect client;
  window.GetClientRect(&client);
  // Half the free width, rounded up by the added 1: a 37-pixel client and a 32-pixel icon give (37
  // - 32 + 1) / 2 = 3.
  const int x = (client.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (client.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2;
  DrawIcon(dc.GetSafeHdc(), x, y, icon);
  return true;
}
