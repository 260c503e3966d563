/*
 * Builds the tray's context menu from the account, pause, sync-folder and forced-update state,
 * then either tracks it at a computed place or hands it out as a plain model. Show runs Build,
 * ComputePosition and TrackPopupMenu in that order; Model reads what Build left in m_menu, so
 * Build has to come first. Entries gather as text and command id in m_entries and then become
 * owner-drawn records held by m_menu. While the menu is tracked, the home window reaches it
 * through its m_pTrayMenu pointer.
 */
#include "NuExplorer/Dialogs/Tray/TrayPopupMenu.h"

#include <algorithm>
#include <vector>

#include "controls/OrbTheme.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/MainWindowServices.h"
#include "NuExplorer/Config/DevSwitches.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/Tray/KDClientHomeDlg.h"
#include "NuExplorer/Dialogs/Tray/TrayTexts.h"
#include "Platform/Gdi/Objects.h"
#include "Platform/MFC/Dc.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window/Desktop.h"
#include "Platform/Window/WindowPos.h"

// The cursor is kept as a pointer and read only in ComputePosition, so the caller's POINT must
// live at least until then.
CTrayPopupMenu::CTrayPopupMenu(CPCClientHomeDlg* owner, const POINT* cursor)
    : m_menu(GetThemeInfo().m_fDpiScale), m_pOwner(owner), m_pCursor(cursor) {}

CTrayPopupMenu::~CTrayPopupMenu() {
  // Only a pointer to this very menu is cleared, so another menu registered with the owner in the
  // meantime stays registered. The menu is destroyed before the brush because it paints its
  // background with that brush.
  if (m_pOwner && m_pOwner->m_pTrayMenu == &m_menu) m_pOwner->m_pTrayMenu = nullptr;
  m_menu.DestroyMenu();
  if (m_hBackBrush) DeleteObject(m_hBackBrush);
}

void CTrayPopupMenu::AddKeys(const std::vector<std::pair<const char*, UINT>>& items) {
  std::vector<const char*> keys;
  for (const auto& item : items) keys.push_back(item.first);
  // Asked together: one exchange with the program for the whole menu.
  const std::vector<CString> texts = TrayTexts(keys);
  // Texts and items are paired by index, so TrayTexts must return one text for each key, in the
  // order asked.
  for (std::size_t i = 0; i < items.size(); ++i) m_entries.emplace_back(texts[i], items[i].second);
}

void CTrayPopupMenu::AddDeveloperItems() {
  if (!DevSwitches.testMenu) return;
  m_entries.emplace_back(u"[테스트] Explorer", 200);
  m_entries.emplace_back(u"[테스트] GUI", 201);
  m_entries.emplace_back(u"[테스트] 성능측정", 202);
  m_entries.emplace_back(u"[테스트] 오류 보고", 203);
  m_entries.emplace_back(u"[테스트] 일반 테스트", 204);
}

void CTrayPopupMenu::AddSignedOutItems() {
  AddDeveloperItems();
  AddKeys({{"ID_TRAY_CONFIGURATION_ORBDRIVE", 216},
           {"IDS_TITLE_NOTICE", 219},
           {"hybrid_helpcenter", 220},
           {"ID_TRAY_VERSIONINFO_ORBDRIVE", 222},
           {"ID_TRAY_LOGIN_ORBDRIVE", 226},
           {"systray_menu_quitexp", 227}});
}

void CTrayPopupMenu::AddSignedInItems() {
  AddDeveloperItems();
  // The flag decides which single sync command the menu carries: resume (212) while paused, pause
  // (211) otherwise. Without a main window the pause entry is taken.
  const bool paused = g_pCDevAvizeMainDlg && g_pCDevAvizeMainDlg->m_bSyncPaused.load();
  AddKeys({{"ID_TRAY_CONFIGURATION_ORBDRIVE", 216},
           {"IDS_SYNC_TAB_MENU_SYNCSETTING", 217},
           paused ? std::pair<const char*, UINT>{"IDS_SYNC_NEWUI_CELL_STICKER_RESUME", 212}
                  : std::pair<const char*, UINT>{"IDS_PAUSE_SYNC", 211},
           {"IDS_TITLE_NOTICE", 219},
           {"hybrid_helpcenter", 220},
           {"ID_TRAY_VERSIONINFO_ORBDRIVE", 222},
           {"ID_TRAY_LOGOUT_ORBDRIVE", 225},
           {"systray_menu_quitexp", 227}});
}

// Meant for one call on an object: m_entries is never emptied, so a second call would list the
// entries twice.
bool CTrayPopupMenu::Build() {
  OrbTheme& theme = GetThemeInfo();
  const bool light = theme.m_bLightTheme != 0;
  m_menu.m_crBack = theme.GetColor(4);
  m_menu.m_crSelectedBack = BlendThemeColor(light ? 0 : 1, light ? 10 : 26, 4);
  m_menu.m_crSeparator = theme.GetColor(6);
  m_menu.m_crText = 0x47423F;
  m_menu.m_crSelectedText = 0x000000;
  m_menu.m_crDisabledText = 0xC8C4C0;
  if (!m_menu.CreatePopupMenu()) return false;

  CAccount* active = CAccountManager::GetInstance()->GetActiveAccount();
  // Signed in: the account holds its client.
  if (active && active->HasClient())
    AddSignedInItems();
  else
    AddSignedOutItems();
  for (const Entry& entry : m_entries) {
    auto record = std::make_unique<OrbMenuItem>();
    record->nCommandId = static_cast<int>(entry.second);
    record->strText = entry.first;
    // The raw pointer is taken before the record moves into m_items. It stays good when that
    // container grows, because the record itself lives on the heap, and the menu keeps it as item
    // data for measuring and drawing.
    OrbMenuItem* data = record.get();
    m_menu.m_items.push_back(std::move(record));
    m_menu.AppendMenu(MF_OWNERDRAW, entry.second, reinterpret_cast<LPCTSTR>(data));
  }
  const std::string id = active ? Platform::Utf16ToUtf8(active->m_AccountData.m_strLoginId.View()) : std::string();
  // Greying by command id does nothing when the item is not in the menu, so 211 needs no check for
  // the signed-out or paused menu, nor 226 below for the signed-in one.
  if (!g_pCDevAvizeMainDlg || !g_pCDevAvizeMainDlg->HasActiveSyncFolder(id)) m_menu.EnableMenuItem(211, MF_GRAYED);
  if (MainWindow::IsForcedUpdateInProgress()) m_menu.EnableMenuItem(226, MF_DISABLED | MF_GRAYED);
  MENUINFO info{};
  info.cbSize = sizeof info;
  info.fMask = MIM_BACKGROUND | MIM_APPLYTOSUBMENUS;
  if (!m_hBackBrush) m_hBackBrush = CreateSolidBrush(theme.GetColor(4));
  info.hbrBack = m_hBackBrush;
  m_menu.SetMenuInfo(&info);
  return true;
}

Platform::Tray::MenuModel CTrayPopupMenu::Model() const {
  Platform::Tray::MenuModel model;
  model.owner = m_pOwner ? m_pOwner->m_hWnd : nullptr;
  for (const auto& record : m_menu.m_items) {
    Platform::Tray::MenuItem item;
    item.separator = record->bSeparator != 0;
    item.command = static_cast<UINT>(record->nCommandId);
    item.label = std::u16string(record->strText.GetString());
    // GetMenuState gives -1 for a command the menu does not hold. Without that test its set bits
    // would read as greyed and checked, so such an item keeps the model's default state instead.
    const UINT state = GetMenuState(m_menu.m_hMenu, item.command, MF_BYCOMMAND);
    if (!item.separator && state != static_cast<UINT>(-1)) {
      item.enabled = !(state & (MF_GRAYED | MF_DISABLED));
      item.checkable = item.checked = (state & MF_CHECKED) != 0;
    }
    model.items.push_back(std::move(item));
  }
  return model;
}

// Inside the work area the menu's bottom-left corner sits at the cursor; elsewhere, as over the
// taskbar, it is centred on the cursor and kept 20 pixels above the work area's bottom. For a 200
// by 240 menu and a work area of 1920 by 1040, cursor (1800, 900) gives (1800, 660) and cursor
// (1800, 1060) gives (1700, 780). The right and bottom edges count as outside.
POINT CTrayPopupMenu::PositionFor(int width, int height, POINT cursor, const RECT& workArea) {
  const bool inside = cursor.x >= workArea.left && cursor.x < workArea.right && cursor.y >= workArea.top &&
                      cursor.y < workArea.bottom;
  if (inside) return POINT{cursor.x, cursor.y - height};
  return POINT{cursor.x - width / 2, workArea.bottom - height - 20};
}

void CTrayPopupMenu::ComputePosition() {
  // Without a cursor the position stays at its initial 0, 0.
  if (!m_pCursor) return;
  int width = 0, height = 0;
  CWindowDC screen(nullptr);
  CFont* old = screen.SelectObject(&m_menu.m_font);
  for (const auto& record : m_menu.m_items) {
    if (record->bSeparator) {
      // The size is an estimate added up per record: one pixel for a separator, a fixed 220 by at
      // least 200 for a bitmap, and 30 scaled pixels for a text row. At scale 1.5 a row is 45
      // high, so six text rows make 270.
      height += 1;
    } else if (record->hBitmap) {
      height += 220;
      width = std::max(width, 200);
    } else {
      CRect rect;
      screen.DrawText(record->strText, &rect, DT_CALCRECT | DT_SINGLELINE | DT_VCENTER);
      height += static_cast<int>(30 * m_menu.m_fScale);
      width = std::max(width, rect.Width() + 10);
    }
  }
  // The menu's font is taken out of the device context before the context is released at the end
  // of the function.
  screen.SelectObject(old);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const POINT position = PositionFor(width, height, *m_pCursor, work);
  m_nX = position.x;
  m_nY = position.y;
}

void CTrayPopupMenu::Show() {
  if (g_pCDevAvizeMainDlg && g_pCDevAvizeMainDlg->m_bBlockAllWindows.load()) return;
  if (!m_pOwner || !m_pOwner->m_hWnd || !Build()) return;
  ComputePosition();
  // Set before tracking, since the measure and draw messages reach the owner while TrackPopupMenu
  // is still running. That call returns when the menu closes, and the pointer is cleared at once
  // so that the owner does not keep the address of a finished menu.
  m_pOwner->m_pTrayMenu = &m_menu;
  ::SetForegroundWindow(m_pOwner->m_hWnd);
  m_menu.TrackPopupMenu(TPM_LEFTBUTTON, m_nX, m_nY, m_pOwner);
  m_pOwner->m_pTrayMenu = nullptr;
}
