/*
 * Forwards to the platform's popup call, passing a null window without an owner.
 */
#include "Platform/MFC/Menu.h"

#include "Platform/MFC/Wnd.h"

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT rect) {
  return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner ? owner->GetSafeHwnd() : nullptr, rect);
}
