/*
 * Draws one sync activity as a row and keeps its spinner, hover shade and progress text in step
 * with a stored record. SetItem takes the record and starts or stops the spinner but doesn't
 * invalidate, so the caller has to trigger the repaint in which OnPaint draws m_item. Mouse
 * messages switch m_bHovered, which OnPaint reads to shade the row again after redrawing it. A
 * progress message rebuilds the status text from the transfer registry, again without a repaint.
 */
#include "NuExplorer/Dialogs/Tray/TraySyncItemCtrl.h"

#include <algorithm>

#include "controls/OrbTheme.h"
#include "controls/TextEllipsis.h"
#include "NuCommon/FileIconPath.h"
#include "NuExplorer/Dialogs/Tray/TraySkin.h"
#include "NuExplorer/ServerManager/TransferStateRegistry.h"
#include "Platform/GdiPlus.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Window/Input.h"

BEGIN_MESSAGE_MAP(CTraySyncItemCtrl, CWnd)
  ON_WM_CREATE()
  ON_WM_PAINT()
  ON_WM_MOUSEMOVE()
  ON_WM_MOUSEHOVER()
  ON_WM_MOUSELEAVE()
  ON_WM_LBUTTONDBLCLK()
  ON_MESSAGE(CTraySyncItemCtrl::kRefreshProgressMessage, OnRefreshProgress)
END_MESSAGE_MAP()

namespace {

int Scaled(int pixels) { return static_cast<int>(pixels * GetThemeInfo().m_fDpiScale); }

struct SplitName {
  std::u16string name;
  std::u16string extension;
};

// Works on its own copy of the path, so the slashes can be unified first. The name keeps its
// extension: C:/a/b.tar.gz gives b.tar.gz and gz. A path ending in a slash gives an empty name,
// for which OnPaint draws nothing.
SplitName Split(std::u16string path) {
  std::replace(path.begin(), path.end(), u'/', u'\\');
  const std::size_t slash = path.rfind(u'\\');
  SplitName split;
  split.name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = split.name.rfind(u'.');
  if (dot != std::u16string::npos) split.extension = split.name.substr(dot + 1);
  return split;
}

// Stretches the whole image into a square. An empty path means a status without an icon, and a
// file that fails to load leaves the spot blank.
void DrawImageFile(Gdiplus::Graphics& graphics, const CString& relative, int x, int y, int size) {
  if (relative.IsEmpty()) return;
  Gdiplus::Image image(TraySkin::ProgramPath(relative).GetString(), FALSE);
  if (image.GetLastStatus() != Gdiplus::Ok || image.GetWidth() == 0) return;
  graphics.DrawImage(&image, Gdiplus::Rect(x, y, size, size), 0, 0, static_cast<INT>(image.GetWidth()),
                     static_cast<INT>(image.GetHeight()), Gdiplus::UnitPixel);
}

}  // namespace

// Statuses 1 to 7 get no entry here; a lookup with operator[] then adds an empty string, which
// DrawImageFile skips as it does for 0, 42 and 43.
CTraySyncItemCtrl::CTraySyncItemCtrl() {
  m_statusIcons.clear();
  const CString base = TraySkin::ImageBase();
  for (int status = 8; status <= 15; ++status) m_statusIcons[status] = base + u"sync_progress2.png";
  for (int status = 16; status <= 24; ++status) m_statusIcons[status] = base + u"sync_complete.png";
  m_statusIcons[25] = base + u"sync_fail.png";
  for (int status = 26; status <= 33; ++status) m_statusIcons[status] = base + u"sync_pause.png";
  for (int status = 34; status <= 41; ++status) m_statusIcons[status] = base + u"sync_fail.png";
  m_statusIcons[0] = m_statusIcons[42] = m_statusIcons[43] = CString();
}

CTraySyncItemCtrl::~CTraySyncItemCtrl() = default;

CString CTraySyncItemCtrl::StatusIcon(int status) { return m_statusIcons[status]; }

CString CTraySyncItemCtrl::FileIcon(const TraySyncItemInfo& record) {
  if (record.isDirectory.value_or(false)) return u"image/KelmoDrive/file_icon/ic24_mydrive_normal.png";
  return NuUtility::GetFileIconPath(CString(Split(record.fullPath).extension));
}

int CTraySyncItemCtrl::OnCreate(LPCREATESTRUCT create) {
  if (CWnd::OnCreate(create) == -1) return -1;
  m_spinner.Create(u"", WS_CHILD, CRect(), this, kSpinnerId);
  m_spinner.LoadImage(TraySkin::ImageBase() + u"sync_progress1.gif", CString());
  // With transparency off, m_crBack has to follow the row's colour, so DrawHover and OnPaint
  // change it with the hover state.
  m_spinner.m_bTransparent = false;
  m_spinner.m_nPixelOffsetMode = 2;
  m_spinner.m_nInterpolationMode = 7;
  m_spinner.m_crBack = 0xFFFFFF;
  return 0;
}

void CTraySyncItemCtrl::SetItem(const TraySyncItemInfo& record) {
  const bool wasInProgress = m_bInProgress;
  m_bInProgress = IsSyncInProgress(record.syncStatus);
  if (m_bInProgress) {
    CRect client;
    GetClientRect(&client);
    m_spinner.ShowWindow(SW_SHOW);
    // Setting a running timer again restarts its wait, and list refreshes can come less than a
    // second apart, so without the flag the frame timer might not get to fire.
    if (!m_bSpinnerTimerOn) {
      m_bSpinnerTimerOn = true;
      m_spinner.SetTimer(COrbAnimateStatic::kFrameTimer, 1000, nullptr);
    }
    // Same square as the status icon in OnPaint, so the spinner covers that image.
    m_spinner.SetWindowPos(&CWnd::wndTop, client.Width() - Scaled(16) - Scaled(24), Scaled(19), Scaled(16),
                           Scaled(16), 0);
  } else {
    if (m_spinner.m_hWnd && m_bSpinnerTimerOn && m_spinner.KillTimer(COrbAnimateStatic::kFrameTimer))
      m_bSpinnerTimerOn = false;
    if (m_spinner.m_hWnd) m_spinner.ShowWindow(SW_HIDE);
  }
  m_item = record;
  UpdateStatusText(record.syncStatus, wasInProgress);
}

void CTraySyncItemCtrl::OnPaint() {
  CPaintDC paint(this);
  CRect client;
  GetClientRect(&client);
  const int w = client.Width(), h = client.Height();
  const SplitName split = Split(m_item.fullPath);
  // CPaintDC above has already validated the window, so returning here doesn't cause a stream of
  // WM_PAINT. The size tests keep the bitmap's sides above zero.
  if (split.name.empty() || w - Scaled(24) <= 0 || h <= 0) return;
  const float s = GetThemeInfo().m_fDpiScale;
  Gdiplus::Bitmap bitmap(w - Scaled(24), h, Gdiplus::PixelFormat32bppARGB);
  {
    Gdiplus::Graphics graphics(&bitmap);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
    graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    Gdiplus::SolidBrush white(Gdiplus::Color(0xFFFFFFFF));
    graphics.FillRectangle(&white, 0, 0, w - Scaled(24), h);
    DrawImageFile(graphics, FileIcon(m_item), 0, Scaled(15), Scaled(24));
    DrawImageFile(graphics, m_statusIcons[m_item.syncStatus], w - Scaled(24) - Scaled(16), Scaled(19), Scaled(16));

    TraySkin::UIFont font(14 * s, Gdiplus::FontStyleRegular);
    Gdiplus::SolidBrush ink(Gdiplus::Color(0xFF3F4247));
    const Gdiplus::RectF layout(37 * s, 18 * s, 220 * s, 30 * s);
    if (m_item.isDirectory.value_or(false)) {
      DrawStringWithEllipsis(&graphics, font.Get(), &ink, layout, split.name);
    } else {
      DrawStringWithEllipsisAndSuffix(&graphics, font.Get(), &ink, layout, split.name, u" ." + split.extension);
    }
    Gdiplus::Pen separator(Gdiplus::Color(0xFFF1F3F9), 1.0f);
    graphics.DrawLine(&separator, 0, h - 1, w - Scaled(24), h - 1);
  }
  Gdiplus::Graphics window(paint.m_hDC);
  window.DrawImage(&bitmap, 0, 0);
  if (m_bHovered) {
    DrawHover(&paint);
  } else {
    m_spinner.m_crBack = 0xFFFFFF;
  }
}

// Blends a translucent colour over the pixels already there, so a second call without a redraw
// would shade twice. In the light theme black at alpha 8 over white gives 255 - 8 = 247, or 0xF7,
// which matches the spinner background 0xF7F7F7.
void CTraySyncItemCtrl::DrawHover(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  const bool light = GetThemeInfo().m_bLightTheme != 0;
  Gdiplus::Graphics graphics(dc->m_hDC);
  Gdiplus::SolidBrush overlay(Gdiplus::Color(light ? 0x08000000 : 0x19C8C3EB));
  graphics.FillRectangle(&overlay, 0, 0, client.Width() - Scaled(24), client.Height());
  m_spinner.m_crBack = light ? 0xF7F7F7 : 0x474140;
}

void CTraySyncItemCtrl::OnMouseMove(UINT flags, CPoint point) {
  // A tracking request is used up when it fires, so each move asks again. The hover time of 1 ms
  // brings the shade up almost at once.
  TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_HOVER | TME_LEAVE, m_hWnd, 1};
  TrackMouseEvent(&track);
  CWnd::OnMouseMove(flags, point);
}

void CTraySyncItemCtrl::OnMouseHover(UINT flags, CPoint point) {
  if (!m_item.accountId.empty() && !m_bHovered) {
    CClientDC dc(this);
    DrawHover(&dc);
    m_bHovered = true;
  }
  CWnd::OnMouseHover(flags, point);
}

void CTraySyncItemCtrl::OnMouseLeave() {
  if (m_bHovered) {
    // Invalidate just marks the window; the paint comes later and finds the flag already cleared.
    Invalidate(TRUE);
    m_bHovered = false;
  }
  CWnd::OnMouseLeave();
}

LRESULT CTraySyncItemCtrl::OnRefreshProgress(WPARAM, LPARAM) {
  const int status = m_item.syncStatus;
  if ((status != 9 && status != 10) || m_item.isDirectory.value_or(false)) return 0;
  // The registry key is the prefix, a colon and the full path; status 9, a download, adds
  // .mbdownload.
  CString name = CString(u"TAVVOKELMODriveSync") + u":" + CString(m_item.fullPath);
  if (status == 9) name += u".mbdownload";
  const OrbNetwork::CTransferState* transfer = FindTransferState(name);
  if (!transfer || !m_item.fileSize || *m_item.fileSize == 0) return 0;
  // 512 of 2048 bytes gives 25. The cast cuts fractions, so 999 of 1000 gives 99.
  const int percent = static_cast<int>(static_cast<double>(transfer->m_llTransferred.load()) /
                                       static_cast<double>(*m_item.fileSize) * 100.0);
  CString number;
  number.Format(u"%d", percent);
  CString percentText;
  percentText.Format(u"%s%%", number.GetString());
  const CString verb = status == 9 ? OrbCommon::GetResourceStringOr(2257, u"내려받기 중")
                                   : OrbCommon::GetResourceStringOr(2268, u"올리기 중");
  if (GetThemeInfo().GetLanguage() == ExplorerLanguage::Korean)
    m_strStatus.Format(u"%s %s", percentText.GetString(), verb.GetString());
  else
    m_strStatus.Format(u"%s %s", verb.GetString(), percentText.GetString());
  return 0;
}
