/*
 * Shows the migration prompt for sync folders set up earlier and asks whether to load those
 * settings or leave sync off. SetSyncFolderList supplies the folder pairs, OnInitDialog sets up
 * texts and buttons at a provisional size, and OnShowWindow trims the texts to what applies. The
 * final geometry comes from painting: OnPaint lays the list out with measured text widths, draws
 * it off-screen, then places the buttons and fits the dialog height. Lengths are written unscaled
 * and pass through Px, whereas values taken from m_listLayout are used as pixels directly.
 */
#include "NuExplorer/Dialogs/Migration/MigrationDlg.h"

#include <memory>

#include "controls/OrbTheme.h"
#include "controls/UIFont.h"
#include "OrbCommon/ModulePath.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/Gdi.h"
#include "Platform/Gdi/Icons.h"
#include "Platform/GdiPlus.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Window.h"

BEGIN_MESSAGE_MAP(CMigrationDlg, COrbDialog)
  ON_WM_SHOWWINDOW()
  ON_WM_PAINT()
  ON_WM_LBUTTONDOWN()
  ON_WM_SETCURSOR()
END_MESSAGE_MAP()

namespace {

COLORREF Theme(std::int32_t index) { return GetThemeInfo().GetColor(index); }
// COLORREF keeps red in its lowest byte while GDI+ wants it above green and blue, so the channels
// are reordered and alpha is set to full. RGB(218, 165, 32) is 0x0020A5DA as a COLORREF and comes
// out as 0xFFDAA520.
DWORD OpaqueArgb(COLORREF c) { return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
float Scale() { return GetThemeInfo().m_fDpiScale; }
// Truncates rather than rounds: at a scale of 1.5, 97 gives 145.5 and so 145.
int Px(double length) { return static_cast<int>(length * Scale()); }

// An empty resource string counts as absent, so a label still gets its built-in text.
CString Text(std::uint32_t id, LPCTSTR fallback) {
  const CString text = OrbCommon::GetResourceString(id);
  return text.IsEmpty() ? CString(fallback) : text;
}

// Four 90-degree arcs of the corner size d, closed as one figure.
void AddRoundedFrame(Gdiplus::GraphicsPath& path, int x, int y, int w, int h, int d) {
  // d is the side of the square an arc is cut from, so the visible corner radius is half of it.
  // The clamp keeps that square inside a frame narrower or lower than d.
  if (d > w) d = w;
  if (d > h) d = h;
  // With or without the adjustment the far edge lands on x + w - 1. For x = 0 and w = 100, d = 20
  // starts the right arc at 78 with width 21, and d = 6 starts it at 93 with width 6; both end at
  // 99.
  const int e = d == 20 ? 21 : d;  // the three later corners of a 20-pixel frame
  const int shift = d == 20 ? 1 : 0;
  path.AddArc(static_cast<Gdiplus::REAL>(x), static_cast<Gdiplus::REAL>(y), static_cast<Gdiplus::REAL>(d),
              static_cast<Gdiplus::REAL>(d), 180.0f, 90.0f);
  path.AddArc(static_cast<Gdiplus::REAL>(x + w - d - 1 - shift), static_cast<Gdiplus::REAL>(y),
              static_cast<Gdiplus::REAL>(e), static_cast<Gdiplus::REAL>(e), 270.0f, 90.0f);
  path.AddArc(static_cast<Gdiplus::REAL>(x + w - d - 1 - shift), static_cast<Gdiplus::REAL>(y + h - d - 1 - shift),
              static_cast<Gdiplus::REAL>(e), static_cast<Gdiplus::REAL>(e), 0.0f, 90.0f);
  path.AddArc(static_cast<Gdiplus::REAL>(x), static_cast<Gdiplus::REAL>(y + h - d - 1 - shift),
              static_cast<Gdiplus::REAL>(e), static_cast<Gdiplus::REAL>(e), 90.0f, 90.0f);
  path.CloseFigure();
}

// The program's own font files, else the installed face of the same name.
struct PathFonts {
  // Declared first so that it is destroyed last: the family and the fonts below are built on it.
  Gdiplus::PrivateFontCollection collection;
  std::unique_ptr<Gdiplus::FontFamily> family;
  std::unique_ptr<Gdiplus::Font> bold, regular;
  explicit PathFonts(float pixels) {
    CString folder = OrbCommon::GetModuleFilePath();
    folder = folder.Left(folder.ReverseFind(u'\\'));
    collection.AddFontFile((folder + u"\\Font\\Pretendard-Regular.ttf").GetString());
    collection.AddFontFile((folder + u"\\Font\\Pretendard-Bold.ttf").GetString());
    // The results of adding the files are not checked; this lookup decides instead. A null
    // collection makes GDI+ search the installed fonts.
    family = std::make_unique<Gdiplus::FontFamily>(u"Pretendard", collection.Has(u"Pretendard") ? &collection : nullptr);
    bold = std::make_unique<Gdiplus::Font>(family.get(), pixels, Gdiplus::FontStyleBold, Gdiplus::UnitPixel);
    regular = std::make_unique<Gdiplus::Font>(family.get(), pixels, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
  }
};

// Measuring from a point sets no wrapping width, so this is the full width of the unbroken text.
// The string format is the one OnPaint draws the paths with, which keeps the layout and the
// drawing in agreement.
float MeasureOneLine(Gdiplus::Graphics& graphics, const Gdiplus::Font& font, const CString& text) {
  Gdiplus::RectF bounds;
  graphics.MeasureString(text.GetString(), text.GetLength(), &font, Gdiplus::PointF(0.0f, 0.0f),
                         Gdiplus::StringFormat::GenericDefault(), &bounds);
  return bounds.Width;
}

}  // namespace

CMigrationDlg::CMigrationDlg() : COrbDialog(kTemplateId, static_cast<CWnd*>(nullptr)) {
  m_rcLink.SetRectEmpty();
  m_fScale = Scale();
  GetThemeInfo().RegisterDialog(this);
}

// Pairs with the registration in the constructor, which must not outlive the dialog.
CMigrationDlg::~CMigrationDlg() { GetThemeInfo().UnregisterDialog(this); }

// Keeps the records of sync type 0 and drops the others, but empties the caller's vector in either
// case. Pairs are appended, so a second call adds to the list. Call it before the dialog is shown,
// because OnShowWindow picks its arrangement from the list.
void CMigrationDlg::SetSyncFolderList(std::vector<FolderSyncMigrator::SyncSettingInformation>& records) {
  for (const auto& record : records)
    if (record.syncType == 0)
      m_KeptFolders.emplace_back(CString(record.localPath.native()), CString(record.serverPath.native()));
  records.clear();
}

void CMigrationDlg::DoDataExchange(CDataExchange* dx) {
  COrbDialog::DoDataExchange(dx);
  DDX_Control(dx, kTitleId, m_stTitle);
  DDX_Control(dx, kAlertId, m_btnAlert);
  DDX_Control(dx, kHeadlineId, m_stHeadline);
  DDX_Control(dx, kExplanationId, m_stExplanation);
  DDX_Control(dx, kOldMethodId, m_stOldMethod);
  DDX_Control(dx, kHintId, m_stHint);
  DDX_Control(dx, kKeptHeadingId, m_stKeptHeading);
  DDX_Control(dx, kReleasedHeadingId, m_stReleasedHeading);
  DDX_Control(dx, kReleasedNoteId, m_stReleasedNote);
  DDX_Control(dx, IDCANCEL, m_btnCancel);
  DDX_Control(dx, IDOK, m_btnOk);
}

BOOL CMigrationDlg::OnInitDialog() {
  // These switches are set ahead of the base call so that the base initialisation already finds
  // them.
  m_bShowMinimize = 0;
  m_bShowClose = 1;
  m_bShowIcon = 0;
  m_bAppWindow = 1;
  m_bAllowEscape = 0;
  m_bAllowEnter = 0;
  if (!COrbDialog::OnInitDialog()) return FALSE;
  m_ptClosePos = {static_cast<LONG>(-24 * Scale()), static_cast<LONG>(5 * Scale())};
  m_ptMinimizePos = {static_cast<LONG>(-47 * Scale()), static_cast<LONG>(5 * Scale())};
  // The height of 1000 is provisional; OnPaint replaces it once the list has been laid out.
  SetDialogLayout(Px(540), Px(1000), Px(30), 0);

  const CString title = Text(2402, _T("타보리움 Quillet 탐색기"));
  SetWindowText(title);
  m_stTitle.SetWindowText(title);
  m_stTitle.m_crText = Theme(6);
  m_stTitle.m_crBack = Theme(2);
  m_stTitle.SetTextFont(Px(16), FW_NORMAL, g_strUIFontFace);
  m_stTitle.SetWindowPos(nullptr, Px(20), Px(7), Px(150), Px(16), SWP_NOZORDER);

  m_AlertImage.Load(_T("image/icon_25_alert.png"));
  m_btnAlert.m_fScale = Scale();
  // The button keeps a pointer to the image, which is why the image is a member and not a local.
  m_btnAlert.m_pStateImages[0] = &m_AlertImage;
  for (int state = 1; state < 4; ++state) m_btnAlert.m_pStateImages[state] = nullptr;
  m_btnAlert.SizeToImage();
  m_btnAlert.m_crBack = m_btnAlert.m_crHoverBack = Theme(2);
  m_btnAlert.SetWindowPos(nullptr, Px(40), Px(60), Px(25), Px(25), SWP_NOZORDER);

  // One row per label: colour is a theme index, a spacing of -1 leaves the label's own line
  // spacing alone, and font size, position and size are unscaled. The headline at y 97 with height
  // 60 becomes y 145 and height 90 at a scale of 1.5.
  struct Line {
    COrbStatic& label;
    std::uint32_t id;
    LPCTSTR fallback;
    int color, spacing, font, weight, x, y, width, height;
  } lines[] = {
      {m_stHeadline, 1933, _T("Quillet 탐색기 이전 버전에서\r\n동기화 폴더를 사용한 이력이 있습니다."), 6, 9, 23,
       FW_BOLD, 40, 97, 460, 60},
      {m_stExplanation, 1926,
       _T("[기존 동기화 설정 불러오기] 버튼 선택 시\r\n기존에 설정된 내 컴퓨터 폴더와 Quillet 폴더의 동기화 설정을 활성화합니다."),
       7, 8, 16, FW_NORMAL, 40, 169, 460, 44},
      {m_stOldMethod, 1927, _T("동기화 방식 1의 [Tavvo Quillet] 폴더는 동기화가 해제됩니다."), 10, -1, 16, FW_NORMAL,
       40, 221, 460, 22},
      {m_stHint, 1928, _T("내 컴퓨터에 폴더·파일을 내려받아 관리하고 싶다면 폴더 동기화를 설정해 주세요."), 7, 8, 16,
       FW_NORMAL, 40, 243, 470, 22},
      {m_stKeptHeading, 1932, _T("동기화 유지되는 폴더"), 7, -1, 16, FW_BOLD, 40, 290, 400, 150},
      {m_stReleasedHeading, 1935, _T("동기화 해제되는 폴더"), 7, -1, 16, FW_BOLD, 40, 484, 400, 60},
      {m_stReleasedNote, 1931,
       _T("기존의 [Tavvo Quillet] 폴더는 동기화가 해제되오나 고객님의 데이터는\r\nQuillet와 기존 내 컴퓨터 위치에 ")
       _T("안전하게 유지됩니다. 내 컴퓨터에 폴더·파일을\r\n내려받아 관리하고 싶다면 로컬 폴더 동기화를 설정해 주세요."),
       7, 5, 15, FW_NORMAL, 40, 355, 410, 56},
  };
  for (const Line& line : lines) {
    line.label.m_crBack = Theme(2);
    line.label.m_crText = Theme(line.color);
    if (line.spacing >= 0) line.label.m_nLineSpacing = line.spacing;
    line.label.SetTextFont(Px(line.font), line.weight, g_strUIFontFace);
    line.label.SetWindowText(Text(line.id, line.fallback));
    line.label.SetWindowPos(nullptr, Px(line.x), Px(line.y), Px(line.width), Px(line.height),
                            SWP_NOZORDER | SWP_NOREDRAW);
  }

  m_ButtonStyle.fill = OpaqueArgb(Theme(2));
  m_ButtonStyle.hoverFill = OpaqueArgb(Theme(5));
  m_ButtonStyle.outer = OpaqueArgb(Theme(2));
  // The caption colour stays a COLORREF, while the fills and the outline are ARGB values. The
  // outline is a fixed grey that does not follow the theme.
  m_ButtonStyle.text = Theme(6);
  m_ButtonStyle.outline = 0xFFDADADA;
  m_ButtonStyle.fontHeight = Px(16);
  m_ButtonStyle.bold = false;
  m_ButtonStyle.radius = Px(6);
  m_ButtonStyle.ApplyTo(m_btnCancel);
  m_ButtonStyle.ApplyTo(m_btnOk);
  m_btnCancel.SetButtonText(Text(1924, _T("동기화 사용 안 함")));
  m_btnOk.SetButtonText(Text(1925, _T("기존 동기화 설정 불러오기")));
  // Both buttons wait outside the client area, since their row is known only after the list is
  // measured; PlaceButtons brings them in.
  m_btnCancel.SetWindowPos(nullptr, -100, -100, 1, 1, SWP_NOZORDER);
  m_btnOk.SetWindowPos(nullptr, -100, -100, 1, 1, SWP_NOZORDER);

  m_LayoutRoot = LayoutNode{};
  m_LayoutRoot.borderLeft = Px(57);
  m_LayoutRoot.borderTop = Px(1000);
  m_LayoutRoot.margin.right = m_LayoutRoot.margin.bottom = Px(10);
  m_LayoutRoot.direction = LayoutNode::kHorizontal;
  return TRUE;
}

void CMigrationDlg::OnShowWindow(BOOL show, UINT status) {
  if (!show) return;
  COrbDialog::OnShowWindow(show, status);
  // With only kept folders there is nothing to say about released ones: those labels are hidden
  // and the heading moves up from 290 to 238 to close the gap.
  if (!m_KeptFolders.empty() && m_ReleasedFolders.empty()) {
    m_stKeptHeading.SetWindowPos(nullptr, Px(40), Px(238), Px(400), Px(60), SWP_NOZORDER);
    for (COrbStatic* hidden : {&m_stOldMethod, &m_stHint, &m_stReleasedNote, &m_stReleasedHeading})
      hidden->ShowWindow(SW_HIDE);
  }
  Invalidate();
}

// Takes y in final pixels, unlike the other lengths here. The tree is rebuilt from an empty root
// on each call, so repeated paints do not pile up children. Across the 540 width, 87 + 178 + 5 + 5
// + 178 makes 453, which leaves 87 on the right and centres the pair.
void CMigrationDlg::PlaceButtons(int y) {
  m_LayoutRoot = LayoutNode{};
  m_LayoutRoot.borderLeft = Px(87);
  m_LayoutRoot.borderTop = y;
  m_LayoutRoot.margin.right = m_LayoutRoot.margin.bottom = Px(10);
  m_LayoutRoot.direction = LayoutNode::kHorizontal;
  LayoutNode cancel;
  cancel.control = &m_btnCancel;
  cancel.width = Px(178);
  cancel.height = Px(44);
  cancel.margin.right = Px(5);
  LayoutNode ok;
  ok.control = &m_btnOk;
  ok.width = Px(178);
  ok.height = Px(44);
  ok.inset.left = Px(5);
  m_LayoutRoot.children = {cancel, ok};
  // Painted while parked, the captions took their place in a 1 x 1 button:
  // centred again on the next paint at the real size.
  for (COrbRoundCornerButton* button : {&m_btnCancel, &m_btnOk}) {
    CRect placed;
    // The old size has to be read before the layout runs below; afterwards it would match and the
    // caption offsets would not be reset.
    button->GetWindowRect(&placed);
    if (placed.Width() != cancel.width || placed.Height() != cancel.height) {
      button->m_fTextX = m_ButtonStyle.textX;
      button->m_fTextY = m_ButtonStyle.textY;
    }
  }
  StackLayout().Run(m_LayoutRoot);
}

void CMigrationDlg::OnPaint() {
  CPaintDC dc(this);
  SetDarkMode(!GetThemeInfo().m_bLightTheme);
  CRect client;
  GetClientRect(&client);
  dc.FillSolidRect(&client, Theme(2));
  const int w = client.Width(), h = client.Height();
  if (w <= 0 || h <= 0) return;

  bool relayout = false;
  {
    // Everything is composed in a bitmap and copied over in one step, which avoids flicker. The
    // enclosing block releases the GDI+ objects before any window is moved or resized.
    Gdiplus::Bitmap bitmap(w, h, Gdiplus::PixelFormat32bppARGB);
    Gdiplus::Graphics graphics(&bitmap);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
    graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHighQuality);
    Gdiplus::SolidBrush back{Gdiplus::Color(OpaqueArgb(Theme(2)))};
    graphics.FillRectangle(&back, 0, 0, w, h);
    Gdiplus::SolidBrush pathBrush{Gdiplus::Color(OpaqueArgb(Theme(6)))};
    Gdiplus::SolidBrush labelBrush{Gdiplus::Color(OpaqueArgb(Theme(7)))};
    Gdiplus::Pen line{Gdiplus::Color(OpaqueArgb(Theme(14))), 1.0f};
    PathFonts fonts(static_cast<float>(Px(12)));

    const float scale = Scale();
    // Needs the graphics and fonts created above, because column and line positions depend on
    // measured path widths.
    m_listLayout = LayOutMigrationList(m_KeptFolders, scale, GetThemeInfo().GetLanguage(),
                                       [&](const CString& text) { return MeasureOneLine(graphics, *fonts.regular, text); });
    if (!m_listLayout.pairs.empty()) {
      const CString localLabel = Text(2109, _T("내 컴퓨터"));
      const CString serverLabel = _T("Quillet");
      const float x = static_cast<float>(m_listLayout.columnX);
      const float column = static_cast<float>(m_listLayout.columnWidth);
      for (std::size_t i = 0; i < m_listLayout.pairs.size(); ++i) {
        const auto& pair = m_listLayout.pairs[i];
        // Relies on the layout returning its pairs in the order of m_KeptFolders, and no more of
        // them than there are folders.
        const auto& folders = m_KeptFolders[i];
        graphics.DrawString(localLabel.GetString(), localLabel.GetLength(), fonts.bold.get(),
                            Gdiplus::PointF(static_cast<float>(Px(63)), static_cast<float>(pair.labelY)), &labelBrush);
        // The rectangle makes a long path wrap at the column width, while the label beside it is
        // drawn from a point and stays on one line.
        graphics.DrawString(folders.first.GetString(), folders.first.GetLength(), fonts.regular.get(),
                            Gdiplus::RectF(x, static_cast<float>(pair.labelY), column, static_cast<float>(Px(100))),
                            Gdiplus::StringFormat::GenericDefault(), &pathBrush);
        graphics.DrawString(serverLabel.GetString(), serverLabel.GetLength(), fonts.bold.get(),
                            Gdiplus::PointF(static_cast<float>(Px(63)), static_cast<float>(pair.serverY)), &labelBrush);
        graphics.DrawString(folders.second.GetString(), folders.second.GetLength(), fonts.regular.get(),
                            Gdiplus::RectF(x, static_cast<float>(pair.serverY), column, static_cast<float>(Px(100))),
                            Gdiplus::StringFormat::GenericDefault(), &pathBrush);
        // A negative position means that no separator follows this pair.
        if (pair.separatorY >= 0) graphics.DrawLine(&line, Px(38), pair.separatorY, Px(502), pair.separatorY);
      }
      Gdiplus::GraphicsPath frame;
      AddRoundedFrame(frame, m_listLayout.frameX, m_listLayout.frameY, m_listLayout.frameWidth,
                      m_listLayout.frameHeight, Px(6));
      graphics.DrawPath(&line, &frame);
      relayout = true;
    }
    Gdiplus::Graphics window(dc.GetSafeHdc());
    window.DrawImage(&bitmap, 0, 0);
  }
  if (relayout) {
    PlaceButtons(m_listLayout.buttonsY);
    // Only a change of size repaints: the next paint finds the same layout.
    CRect rect;
    GetWindowRect(&rect);
    if (rect.Width() != Px(540) || rect.Height() != m_listLayout.dialogHeight)
      SetDialogLayout(Px(540), m_listLayout.dialogHeight, Px(30), 0);
  }
}

void CMigrationDlg::OnCloseButton() {
  const CString question =
      Text(1014, _T("설정 불러오기를 취소하시겠습니까? 기존 동기화 설정을 가져오지 않습니다."));
  // If no question callback is set, the answer counts as 1 and the dialog closes at once. An
  // answer other than 1 leaves it open.
  const int answer = m_fnAsk ? m_fnAsk(question, 0, 380) : 1;
  if (answer == 1) CloseDialog(IDCANCEL);
}

void CMigrationDlg::OnLButtonDown(UINT flags, CPoint point) { COrbDialog::OnLButtonDown(flags, point); }

// Looks at mouse moves before they are dispatched, so moves over child controls update the hover
// state too. The cursor position is in screen coordinates, hence the conversion of the link
// rectangle; an empty rectangle means no hover. The message is passed on to the base in every
// case.
BOOL CMigrationDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_MOUSEMOVE) {
    CPoint cursor;
    ::GetCursorPos(&cursor);
    CRect link = m_rcLink;
    if (!link.IsRectEmpty() && m_hWnd) ClientToScreen(&link);
    m_bLinkHover = !link.IsRectEmpty() && link.PtInRect(cursor);
  }
  return COrbDialog::PreTranslateMessage(msg);
}

BOOL CMigrationDlg::OnSetCursor(CWnd*, UINT, UINT) {
  // Default processing goes first because it may set a cursor of its own, which the call below
  // then overrides. Returning TRUE ends the handling there.
  Default();
  ::SetCursor(::LoadCursorW(nullptr, m_bLinkHover ? IDC_HAND : IDC_ARROW));
  return TRUE;
}
