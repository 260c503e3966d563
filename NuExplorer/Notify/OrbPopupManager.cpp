/*
 * Shows notice balloons, limits how often each kind may come and stacks those that are open. A
 * request first passes the limit for its kind; then closed balloons are dropped, a new one is
 * built, filled and placed clear of the open ones, and it joins the list only once it is shown.
 * The list owns the balloons, and an entry counts as open while it has a window. One font, made on
 * first use, serves all the balloons.
 */
#include "NuExplorer/Notify/OrbPopupManager.h"

#include <ctime>

#include "NuExplorer/Notify/OrbPopupTheme.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ModulePath.h"
#include "Platform/Gdi.h"
#include "Platform/GdiPlus.h"
#include "Platform/Window.h"
#include "Platform/Window/Desktop.h"

namespace {

void Log(const char16_t* format, const CString& text, int a = 0, int b = 0) {
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"UI", format, text.GetString(), a, b);
}

// The image of the program folder's file, null when it cannot be read.
std::unique_ptr<Gdiplus::Image> ProgramImage(const char16_t* file) {
  const CString path = OrbCommon::GetModuleDirPath(file);
  auto image = std::make_unique<Gdiplus::Image>(path.GetString());
  // GDI+ reports a missing or unreadable file through the status, not by throwing; callers then
  // leave the picture out.
  if (image->GetLastStatus() != Gdiplus::Ok) return nullptr;
  return image;
}

}  // namespace

COrbPopupManager::COrbPopupManager(float scale, Clock now) : m_scale(scale), m_now(std::move(now)) {
  if (!m_now) m_now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
  // -1 in m_lastShown means that no limit has been started for the kind; ShowPopup tests for it
  // before it subtracts times.
  m_forbiddenSeconds.fill(-1);
  m_lastShown.fill(-1);
}

// The themes borrow m_font without owning it, so the balloons are closed and destroyed before the
// font is deleted.
COrbPopupManager::~COrbPopupManager() {
  for (auto& balloon : m_balloons) balloon->Close();
  m_balloons.clear();
  if (m_font) DeleteObject(m_font);
}

SIZE COrbPopupManager::BalloonSize() const {
  return {static_cast<LONG>(360 * m_scale), static_cast<LONG>(62 * m_scale)};
}

std::vector<COrbPopupControl*> COrbPopupManager::OpenBalloons() {
  std::vector<COrbPopupControl*> open;
  for (auto& balloon : m_balloons)
    if (balloon->GetSafeHwnd()) open.push_back(balloon.get());
  return open;
}

COrbPopupControl* COrbPopupManager::ShowPopup(const CString& text, const CString& link, int kind,
                                              int forbiddenSeconds) {
  const std::int64_t now = m_now();
  // Kinds outside 0 to 27, such as the control's default of -1, have no slot in the arrays and are
  // not limited.
  if (kind >= 0 && kind < kKinds) {
    if (m_lastShown[kind] == -1) {
      // A first request without a forbidden time leaves the slot at -1, so the kind stays
      // unlimited until a request brings one.
      if (forbiddenSeconds > 0) {
        m_forbiddenSeconds[kind] = forbiddenSeconds;
        m_lastShown[kind] = now;
      }
    } else {
      const int passed = static_cast<int>(now - m_lastShown[kind]);
      // The stored limit decides, not the one passed now. Shown at 1000 with a limit of 60, the
      // kind is dropped at 1030 (30 < 60) and shown at 1060 (60 < 60 is false), which stores the
      // new limit and time.
      if (passed < m_forbiddenSeconds[kind]) {
        Log(u"말풍선제한으로 무시:%s, ForbiddenTime:%d초, Duration:%d초", text, m_forbiddenSeconds[kind], passed);
        return nullptr;
      }
      Log(u"말풍선제한 초기화:%s, ForbiddenTime:%d초, Duration:%d초", text, m_forbiddenSeconds[kind], passed);
      m_forbiddenSeconds[kind] = forbiddenSeconds;
      m_lastShown[kind] = now;
    }
  }
  // Closed balloons go.
  std::erase_if(m_balloons, [](const auto& balloon) { return !balloon->GetSafeHwnd(); });

  auto balloon = std::make_unique<COrbPopupControl>();
  balloon->SetPopupAnimation(kPopupAnimationFade);
  balloon->SetTransparency(225);
  balloon->SetShowDelay(3000);
  balloon->SetAnimateDelay(300);
  balloon->AllowMove(FALSE);
  balloon->m_kind = kind;
  balloon->m_name = kind == 1 ? CString(u"notice.logout") : CString();
  balloon->m_serverTime = now;
  Compose(*balloon, text, link);
  const SIZE size = BalloonSize();
  balloon->SetPopupSize(size);
  // The new balloon is not in m_balloons yet, so Place doesn't test it against itself.
  const POINT at = Place(size);
  balloon->SetPopupPos(at);
  Log(u"말풍선표시:%s (left:%d, top:%d)", text, at.x, at.y);
  if (!balloon->Show(nullptr)) return nullptr;
  m_balloons.push_back(std::move(balloon));
  // The list keeps ownership: the pointer is good until a later ShowPopup finds this balloon
  // closed, or the manager is destroyed.
  return m_balloons.back().get();
}

void COrbPopupManager::Compose(COrbPopupControl& balloon, const CString& text, const CString& link) {
  balloon.RemoveAllItems();
  const auto scaled = [this](int v) { return static_cast<LONG>(v * m_scale); };
  if (!m_font)
    m_font = CreateFontW(-scaled(16), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0,
                         u"Inter");
  if (auto icon = ProgramImage(u"image\\KelmoDrive\\KelmoDrive_32.png"))
    balloon.AddItem(std::make_unique<CXTPPopupItem>(RECT{scaled(15), scaled(15), scaled(47), scaled(47)},
                                                    std::move(icon)));
  const LONG width = BalloonSize().cx;
  if (auto close = ProgramImage(u"image\\common_noti_close_o.png"))
    balloon.AddItem(std::make_unique<CXTPPopupItem>(
        RECT{width - scaled(29), scaled(24), width - scaled(15), scaled(38)}, std::move(close), kPopupCloseItem));
  balloon.SetTheme(std::make_unique<COrbPopupTheme>(m_font, text, m_scale));
  balloon.m_link = link;
}

POINT COrbPopupManager::Place(const SIZE& size) {
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Right-aligned 10 pixels inside the work area (the balloon stays on
  // the screen), above the taskbar.
  RECT rect{work.right - 10 - size.cx, work.bottom - 10 - static_cast<LONG>(55 * m_scale) - size.cy, 0, 0};
  rect.right = rect.left + size.cx;
  rect.bottom = rect.top + size.cy;
  // One pass, oldest first, lifts the balloon over each one it overlaps. At scale 1 with a work
  // area ending at (1920, 1040), the first stands at (1550, 913); a second overlaps it, moves up
  // 62 + 5 = 67 and stands at top 846.
  for (COrbPopupControl* other : OpenBalloons()) {
    RECT theirs;
    GetWindowRect(other->GetSafeHwnd(), &theirs);
    const bool overlaps = rect.left < theirs.right && theirs.left < rect.right && rect.top < theirs.bottom &&
                          theirs.top < rect.bottom;
    if (!overlaps) continue;
    const LONG up = (theirs.bottom - theirs.top) + static_cast<LONG>(5 * m_scale);
    rect.top -= up;
    rect.bottom -= up;
  }
  return {rect.left, rect.top};
}
