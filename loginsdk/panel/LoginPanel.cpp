/*
 * Hosts the four login pages in one window and switches between them. Workers and other code reach
 * the panel through messages: WindowProc does the panel's own part, then usually hands the message
 * to the current page and to CustomWindow. Some messages carry a heap record, which must be freed
 * exactly once by whoever handles or drops it. Status goes through ReportState, where state 0
 * leads back to the first page with an error text and other states are only logged. OnCreate
 * builds the pages; Quit takes down pages, web views, COM and window in a fixed order.
 */
#include "loginsdk/panel/LoginPanel.h"

#include <fmt/format.h>

#include "Platform/Gdi.h"
#include "Platform/Shell/Com.h"
#include "Platform/Window.h"
#include "Platform/Window/Desktop.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/WindowPos.h"
#include "loginsdk/CustomDialog.h"
#include "loginsdk/KelmoPopDlg.h"
#include "loginsdk/LanguageResource.h"
#include "loginsdk/LogMask.h"
#include "loginsdk/LoginApiClient.h"
#include "loginsdk/LoginSDKManager.h"
#include "loginsdk/LoginWorker.h"
#include "loginsdk/RefreshCookiesThread.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/TextUtil.h"
#include "loginsdk/panel/GuestLoginPage.h"
#include "loginsdk/panel/LoginFirstPage.h"
#include "loginsdk/panel/LoginWebPage.h"
#include "loginsdk/panel/SSOWaitLoginPage.h"

namespace LoginSDK {

namespace {

// The messages posted to the panel with a heap record that the panel frees.
constexpr UINT kRecordMessages[] = {kLoginNoticeMessage, kRefreshCookieErrorMessage, kDepartmentListResultMessage,
                                    kCheckInputResultMessage};

// Frees the record of such a message that is dropped unhandled.
void FreePostedRecord(UINT message, WPARAM wParam, LPARAM lParam) {
  // The refresh error is a character array in wParam and needs delete[]; the others are single
  // objects in lParam. A new message with a record must be added here and to kRecordMessages, or
  // Quit would leak it.
  switch (message) {
    case kLoginNoticeMessage: delete reinterpret_cast<LoginNotice*>(lParam); break;
    case kRefreshCookieErrorMessage: delete[] reinterpret_cast<const char16_t*>(wParam); break;
    case kDepartmentListResultMessage:
    case kCheckInputResultMessage: delete reinterpret_cast<LoginResultRecord*>(lParam); break;
    default: break;
  }
}

}  // namespace

LoginPanel::LoginPanel(HWND parent) : CustomWindow(parent) { m_alive = true; }

// m_alive falls first, so a message that arrives during the teardown is freed or ignored and does
// not reach a page that is being destroyed.
LoginPanel::~LoginPanel() {
  m_alive = false;
  StopRefresh();
  m_dialog.reset();
  m_pages.clear();
}

// Null before OnCreate and after Quit, when the map is empty, so callers test the result. The
// typed getters below pass that null on, as dynamic_cast of null is null.
FramePage* LoginPanel::GetPage(int32_t type) const {
  auto it = m_pages.find(type);
  return it == m_pages.end() ? nullptr : it->second.get();
}

LoginFirstPage* LoginPanel::GetFirstPage() const { return dynamic_cast<LoginFirstPage*>(GetPage(kFirstPage)); }
LoginWebPage* LoginPanel::GetLoginWebPage() const { return dynamic_cast<LoginWebPage*>(GetPage(kLoginWebPage)); }
SSOWaitLoginPage* LoginPanel::GetSsoWaitPage() const { return dynamic_cast<SSOWaitLoginPage*>(GetPage(kSsoWaitPage)); }
GuestLoginPage* LoginPanel::GetGuestPage() const { return dynamic_cast<GuestLoginPage*>(GetPage(kGuestPage)); }

void LoginPanel::OnCreate() {
  SetCaptionText(u"");
  const bool adminGov = SdkConfiguration::GetInstance().Snapshot().ServiceName == 4;
  SetFooterText(LanguageResource::GetInstance().GetString(adminGov ? "login_switch_account_admingov"
                                                                   : "login_switch_account"));
  CreatePages();
  Lumora::LoginSDKManager::GetInstance().SetLoginWindow(m_hWnd);
  LoginApiClient::GetInstance().SetPanelWindow(m_hWnd);
  Center();
  if (SdkConfiguration::GetInstance().Snapshot().PopupStyle == 1)
    m_dialog = std::make_unique<KelmoPopDlg>(m_hWnd);
  else
    m_dialog = std::make_unique<CustomDialog>(m_hWnd);
}

// Each page is in the map before Create runs, because creation can ask the panel for its client
// area, and that looks up the current page. The pages start hidden, and SwitchPage brings one up.
void LoginPanel::CreatePages() {
  auto add = [&](int32_t type, std::shared_ptr<FramePage> page) {
    m_pages[type] = page;
    page->Create();
    page->Show(false);
  };
  add(kFirstPage, std::make_shared<LoginFirstPage>(this));
  add(kLoginWebPage, std::make_shared<LoginWebPage>(this));
  add(kSsoWaitPage, std::make_shared<SSOWaitLoginPage>(this));
  add(kGuestPage, std::make_shared<GuestLoginPage>(this));
}

// The current page may change the base window's area, so the result depends on m_currentPage.
void LoginPanel::GetClientArea(RECT& rect) {
  CustomWindow::GetClientArea(rect);
  if (FramePage* page = GetPage(m_currentPage)) page->AdjustClientRect(rect);
}

void LoginPanel::OnSize(UINT, WPARAM, LPARAM) {
  if (!m_alive) return;
  for (auto& [type, page] : m_pages)
    if (page->IsVisible()) page->OnSize();
}

void LoginPanel::OnPaintContent(PAINTSTRUCT& paint) {
  if (!m_alive) return;
  FramePage* page = GetPage(m_currentPage);
  if (page && page->IsVisible()) page->OnPaint(paint.hdc);
}

void LoginPanel::OnCloseButton(UINT) { Lumora::LoginSDKManager::GetInstance().NotifyCloseLoginPannel(); }

// State 0 is a failure that returns to the first page, 2 is a warning, and anything else is
// information. SwitchPage itself reports with state 1, which only logs, so the two do not call
// each other endlessly.
void LoginPanel::ReportState(int32_t state, int32_t type, const std::u16string& text) {
  const std::u16string log =
      u"[state](" + Utf8ToUtf16(std::to_string(state)) + u")[Type](" + Utf8ToUtf16(std::to_string(type)) +
      u")[Msg]:" + MaskLogText(text);
  if (state == 0) {
    const std::u16string shown = TranslateLoginError(type, text);
    // On a failure during the web login its cookies and content are removed before the switch, so
    // the next attempt does not start in the failed session.
    if (m_currentPage == kLoginWebPage) {
      if (LoginWebPage* web = GetLoginWebPage()) {
        web->ClearCookies();
        web->LoadEmptyPage();
      }
    }
    SwitchPage(kFirstPage, shown);
    Lumora::SDKLog(SUNVEY_LOG_ERROR, log);
  } else if (state == 2) {
    Lumora::SDKLog(SUNVEY_LOG_WARNING, log);
  } else {
    Lumora::SDKLog(SUNVEY_LOG_INFO, log);
  }
}

void LoginPanel::ShowOnly(int32_t type) {
  for (auto& [pageType, page] : m_pages) page->Show(pageType == type);
}

// m_currentPage changes before any page is shown, since painting and the client area are worked
// out from it.
void LoginPanel::SwitchPage(int32_t type, const std::u16string& errText) {
  m_currentPage = type;
  ReportState(1, 0, u"[LoginPanel.SwitchPage ]::pageType: " + Utf8ToUtf16(std::to_string(type)) +
                        u" ::errText: " + errText);
  SetActiveWindow(m_hWnd);
  SetForegroundWindow(m_hWnd);
  BringWindowToTop(m_hWnd);
  // exchange returns the former colour, so the caption is repainted only on a real change: a grey
  // caption turns white and is invalidated, and the next switch finds white and skips this. An
  // embedded panel leaves the colour alone.
  if (m_topLevel && s_captionBackground.exchange(0x00FFFFFF) != 0x00FFFFFF && GetCaptionBar()) {
    const RECT caption = GetCaptionBar()->GetCaptionRect();
    InvalidateRect(m_hWnd, &caption, FALSE);
  }
  switch (type) {
    case kFirstPage:
      // An empty errText leaves an error already on the page in place. Enabling the button undoes
      // what StartLogin did when the check began.
      if (LoginFirstPage* first = GetFirstPage()) {
        if (!errText.empty()) first->SetErrorText(errText);
        first->EnableLoginButton(1);
      }
      ShowOnly(kFirstPage);
      break;
    case kLoginWebPage:
      ShowOnly(kLoginWebPage);
      if (GetFooter()) {
        const RECT footer = GetFooter()->GetFooterRect();
        InvalidateRect(m_hWnd, &footer, FALSE);
      }
      break;
    case kSsoWaitPage:
    case kGuestPage: ShowOnly(type); break;
    default: break;
  }
  // Paints the invalidated parts now and does not wait for the next paint message.
  UpdateWindow(m_hWnd);
}

// The window is made on the first call; later calls only show it again.
void LoginPanel::ShowPanel() {
  if (m_hWnd) ShowWindow(m_hWnd, SW_SHOW);
  else Create(m_parent);
}

// With post the window is hidden when its thread gets to the message, whose wParam of 0 means
// hide; otherwise at once.
void LoginPanel::HidePanel(bool post) {
  if (post) PostMessageW(m_hWnd, kShowPanelMessage, 0, 0);
  else ShowWindow(m_hWnd, SW_HIDE);
}

void LoginPanel::SetEmail(const std::u16string& text) {
  if (LoginFirstPage* first = GetFirstPage()) first->SetAccount(text, true);
}

void LoginPanel::ReleaseWebViews() {
  for (auto& [type, page] : m_pages) page->ReleaseWebView();
}

// An embedded panel is left where its host put it. SWP_NOSIZE makes the two zero sizes count for
// nothing.
void LoginPanel::Center() {
  if (!m_topLevel || !m_hWnd) return;
  RECT work{}, window{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  GetWindowRect(m_hWnd, &window);
  const int x = (work.right - work.left) / 2 - (window.right - window.left) / 2;
  const int y = (work.bottom - work.top) / 2 - (window.bottom - window.top) / 2;
  SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOREDRAW);
}

void LoginPanel::MoveTo(int32_t left, int32_t top, int32_t right, int32_t bottom, bool repaint) {
  MoveWindow(m_hWnd, left, top, right - left, bottom - top, repaint ? TRUE : FALSE);
}

// True only for the OK button; without a dialog, as before OnCreate, the answer is false.
bool LoginPanel::ShowModalMessage(const std::u16string& text, bool twoButtons) {
  if (!m_dialog) return false;
  m_dialog->SetMessage(text);
  return m_dialog->ShowModal(twoButtons) == IDOK;
}

// Only the cookie's length is logged, not its text. A new start replaces a refresh that is still
// running.
void LoginPanel::StartRefresh(const std::u16string& cookie) {
  ReportState(1, 0, Utf8ToUtf16(fmt::format("HostAPP start refresh cookie:length({})", cookie.size())));
  // The worker's thread keeps it alive; once stopped it posts nothing.
  if (m_refresh) m_refresh->Stop();
  m_refresh = std::make_shared<RefreashCookiesThread>(m_hWnd);
  m_refresh->SetCookie(cookie);
  m_refresh->Start();
}

// May be called repeatedly; the destructor, Quit and the error path all rely on that.
void LoginPanel::StopRefresh() {
  if (!m_refresh) return;
  m_refresh->Stop();
  m_refresh.reset();
}

// An embedded panel does not touch its own window but passes the extra height of 75 to the
// manager; RestoreWindowSize takes it back with 0.
void LoginPanel::GrowWindow() {
  SdkConfiguration& configuration = SdkConfiguration::GetInstance();
  if (!m_topLevel) {
    Lumora::LoginSDKManager::GetInstance().OnResizeRequest(0, 75);
    return;
  }
  const int height = static_cast<int>((680 + 75) * configuration.GetDpiScale());
  configuration.SetExtraHeight(75);
  RECT rect{};
  GetWindowRect(m_hWnd, &rect);
  if (rect.bottom - rect.top < 755) MoveTo(rect.left, rect.top, rect.right, rect.top + height, true);
}

// The height is scaled and cut to whole pixels: at a scale of 1.25 the 680 become 850. The top
// left corner stays in place.
void LoginPanel::RestoreWindowSize() {
  SdkConfiguration& configuration = SdkConfiguration::GetInstance();
  if (!m_topLevel) {
    Lumora::LoginSDKManager::GetInstance().OnResizeRequest(0, 0);
    return;
  }
  configuration.ResetWindowSizes();
  RECT rect{};
  GetWindowRect(m_hWnd, &rect);
  const int height = static_cast<int>(680 * configuration.GetDpiScale());
  if (rect.bottom - rect.top > 680) MoveTo(rect.left, rect.top, rect.right, rect.top + height, false);
}

// On an account switch the web page is cleaned while it is still the current one, then the first
// page comes up and its account is emptied. The other pages have no server session here to clear.
void LoginPanel::OnCommand(WPARAM wParam) {
  switch (LOWORD(wParam)) {
    case kSwitchAccountCommand:
      RestoreWindowSize();
      if (m_currentPage == kLoginWebPage || m_currentPage == kGuestPage) {
        if (auto* web = dynamic_cast<BaseWebPage*>(GetPage(m_currentPage))) {
          web->ClearCookies();
          web->LoadEmptyPage();
        }
      }
      SwitchPage(kFirstPage, u"");
      SetEmail(u"");
      break;
    case kGuestCloseCommand: Lumora::LoginSDKManager::GetInstance().OnGuestPageClose(); break;
    default: break;
  }
}

// Owns the text and frees it once copied. The refresh is stopped before the manager is told, so a
// refresh started from that callback is not stopped by this method.
void LoginPanel::OnRefreshError(const char16_t* text) {
  const std::u16string copy = text ? text : u"";
  delete[] text;
  StopRefresh();
  ReportState(2, 0, u"refresh cookie error:" + copy);
  Lumora::LoginSDKManager::GetInstance().OnRefreshCookieError(copy);
}

// The record is taken over before wParam is tested, so the early return frees it too. A missing
// record is passed on as code 0, which the first page shows as a connection failure.
void LoginPanel::OnDepartmentResult(WPARAM wParam, LPARAM lParam) {
  std::unique_ptr<LoginResultRecord> record(reinterpret_cast<LoginResultRecord*>(lParam));
  if (!wParam) {
    ReportState(2, 0, u"Get deparment Info string is invalid");
    return;
  }
  if (LoginFirstPage* first = GetFirstPage())
    first->OnDepartmentListResult(record ? record->code : 0,
                                  record && record->text ? std::u16string(record->text.get(), record->length) : u"");
}

// Once a record has been freed here its parameter is set to 0, so neither the page nor the base
// class sees a dangling pointer. The check result for the current first page is the exception: it
// goes on with its record, which OnCheckResult frees.
LRESULT LoginPanel::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!m_alive) {
    FreePostedRecord(message, wParam, lParam);
    return 0;
  }
  switch (message) {
    case WM_COMMAND: OnCommand(wParam); break;
    // These carry numbers and no text, and go straight to the base class without passing a page.
    case kStateReportMessage:
    case kStateReportMessage2:
      ReportState(static_cast<int32_t>(wParam), static_cast<int32_t>(lParam), u"");
      return CustomWindow::WindowProc(message, wParam, lParam);
    case kLoginNoticeMessage: {
      std::unique_ptr<LoginNotice> notice(reinterpret_cast<LoginNotice*>(lParam));
      if (notice) ReportState(notice->state, notice->type, notice->text);
      lParam = 0;
      break;
    }
    case kOpenExternalLoginMessage: OpenExternalLogin(); break;
    case kRefreshCookieErrorMessage:
      OnRefreshError(reinterpret_cast<const char16_t*>(wParam));
      wParam = 0;
      break;
    case kGrowWindowMessage:
      if (wParam) GrowWindow();
      break;
    case kShowPanelMessage: ShowWindow(m_hWnd, wParam ? SW_SHOWNORMAL : SW_HIDE); break;
    case kReleaseWebViewsMessage: ReleaseWebViews(); break;
    case kSessionDeletedMessage: SessionDeletedPath(); break;
    case kDepartmentListResultMessage:
      OnDepartmentResult(wParam, lParam);
      lParam = 0;
      break;
    case kCheckInputResultMessage:
      // The first page takes its record; for another page it would be lost.
      if (m_currentPage != kFirstPage) {
        delete reinterpret_cast<LoginResultRecord*>(lParam);
        wParam = 0;
        lParam = 0;
      }
      break;
    default: break;
  }
  // The records above are freed: the pages get the message without them.
  auto current = m_pages.find(m_currentPage);
  if (current != m_pages.end()) {
    std::shared_ptr<FramePage> keep = current->second;  // a page may switch or clear the pages
    keep->OnMessage(message, wParam, lParam);
  }
  // The handlers above may have closed the panel, and then the base class must not work on its
  // window.
  if (!m_alive || !m_hWnd) return 0;
  return CustomWindow::WindowProc(message, wParam, lParam);
}

// Web views are released and pages destroyed before COM is closed, because the views depend on it.
// Destroying the first page also cancels its workers.
void LoginPanel::Quit() {
  ReleaseWebViews();
  m_pages.clear();
  m_currentPage = 0;
  m_loginKind = 0;
  m_loginMode.clear();
  m_loginId.clear();
  m_countryCode.clear();
  m_successUrl.clear();
  m_loginType = 1;
  // CoUninitialize must balance a successful initialization, so it runs only for result 0; the -1
  // keeps a second Quit from running it again.
  if (m_comResult == 0) CoUninitialize();
  m_comResult = -1;
  // The refresh is stopped before the queue is emptied below, or its worker could add another
  // record afterwards.
  StopRefresh();
  if (m_hWnd) ShowWindow(m_hWnd, SW_HIDE);
  // The client's window is cleared only if it is still this one, so a panel that has registered
  // since keeps its place.
  if (LoginApiClient::GetInstance().GetPanelWindow() == m_hWnd) LoginApiClient::GetInstance().SetPanelWindow(nullptr);
  Lumora::LoginSDKManager::GetInstance().SetLoginWindow(nullptr);
  // Records still queued for the window (on this thread) would go with it.
  MSG queued;
  // Equal lower and upper bounds take out one kind of message at a time and leave the rest queued.
  // The window must still exist for this, so it is destroyed last.
  for (UINT message : kRecordMessages)
    while (m_hWnd && PeekMessageW(&queued, m_hWnd, message, message, PM_REMOVE))
      FreePostedRecord(queued.message, queued.wParam, queued.lParam);
  DestroyPanelWindow();
}

}  // namespace LoginSDK
