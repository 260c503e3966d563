/*
 * Runs a dialog around an embedded browser that is built in asynchronous steps: the environment,
 * then the controller, then the cookies and the first navigation. Each navigation start is
 * compared with the page's addresses, and leaving posts one of the page's two messages, which
 * WindowProc turns into the end code. COM is started in OnInitDialog and given back in OnDestroy.
 */
#include "NuExplorer/Dialogs/Terms/TermsPageDlg.h"

#include <fmt/format.h>

#include "controls/OrbTheme.h"
#include "NuCommon/HostTable.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/Terms/TermsCookies.h"
#include "OrbCommon/Registry.h"
#include "OrbCommon/ResourceString.h"
#include "OrbCommon/SystemFolders.h"
#include "OrbLog/OrbLog.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Shell/Com.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window.h"

namespace PW = Platform::WebView;

BEGIN_MESSAGE_MAP(TermsPageDlg, COrbDialog)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

namespace {

// Scales design pixels by the theme's factor and drops the fraction: 30 at 1.25 gives 37.
int Px(double length) { return static_cast<int>(length * GetThemeInfo().m_fDpiScale); }

std::u16string Wide(const std::string& text) { return Platform::Utf8ToUtf16(text); }

}  // namespace

std::u16string SignInCookieDomain() {
  const CString domain = NuUtility::GetHost(NuUtility::HostKeys::kSignInCookieDomain);
  return std::u16string(domain.GetString(), static_cast<std::size_t>(domain.GetLength()));
}

TermsPageDlg::TermsPageDlg(Page page) : COrbDialog(kTemplateId, static_cast<CWnd*>(nullptr)), m_Page(std::move(page)) {
  m_fScale = GetThemeInfo().m_fDpiScale;
}

// The flag is cleared first, so an environment or controller callback that comes later leaves the
// dialog alone. The controller is closed before the environment it came from is released.
TermsPageDlg::~TermsPageDlg() {
  *m_alive = false;
  m_spWebView.reset();
  if (m_spController) m_spController->Close();
  m_spController.reset();
  m_spEnvironment.reset();
}

// Shows and logs one failure. With close set, WM_CLOSE is posted and not sent, so the caller
// finishes before WindowProc ends the dialog with 2.
void TermsPageDlg::Fail(const std::string& text, bool close) {
  if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->ShowCommonDlg(CString(Wide(text).c_str()), 10);
  OrbLogger(u"UI").Error("{}", text);
  if (close && m_hWnd) PostMessage(WM_CLOSE, 0, 0);
}

BOOL TermsPageDlg::OnInitDialog() {
  m_bShowMinimize = 1;
  m_bShowClose = 1;
  m_bShowIcon = 0;
  m_bAppWindow = 0;
  m_bAllowEscape = 0;
  if (!COrbDialog::OnInitDialog()) return FALSE;
  m_ptClosePos = {static_cast<LONG>(-24 * m_fScale), static_cast<LONG>(5 * m_fScale)};
  m_ptMinimizePos = {static_cast<LONG>(-47 * m_fScale), static_cast<LONG>(5 * m_fScale)};
  SetDialogLayout(Px(m_Page.width), Px(m_Page.height), Px(30), 0);
  SetDarkMode(FALSE);
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE, when COM already runs on this thread, counts as success and needs its own
  // CoUninitialize too. A thread in the other apartment model gets RPC_E_CHANGED_MODE and takes
  // the failure path below.
  if (SUCCEEDED(com)) {
    m_bComStarted = true;
    InitializeWebView();
    return TRUE;
  }
  CString message = OrbCommon::GetResourceString(1111);
  // Used when the resource gives no text: a temporary error stopped the work, please try again
  // later.
  if (message.IsEmpty()) message = u"일시적인 오류로 처리에 실패하였습니다. 잠시 후 다시 시도해 주세요.";
  if (g_pCDevAvizeMainDlg)
    g_pCDevAvizeMainDlg->ShowCommonDlgFull(message, 1, 400, CString(), CString(), CString(), CString(), CString());
  OrbLogger(u"UI").Error("CoInitializeEx Failed.\n(Error code: 0x{:0X})", static_cast<std::uint32_t>(com));
  PostMessage(WM_CLOSE, 0, 0);
  return TRUE;
}

// Drops any earlier browser before it starts, so it can be called again to build a new one.
void TermsPageDlg::InitializeWebView() {
  if (m_spController) {
    m_spController->Close();
    m_spController.reset();
    m_spWebView.reset();
  }
  m_spEnvironment.reset();
  PW::EnvironmentOptions options;
  options.language = GetThemeInfo().GetLanguage() == ExplorerLanguage::Korean ? u"ko-kr" : u"en-us";
  options.additionalBrowserArguments = GetAdditionalBrowserArguments();
  const CString folder = OrbCommon::GetLocalAppDataPath(u"Tavvo Kelmo Drive") + u"\\UserData";
  // Held weakly by the callback, which touches the raw this pointer only while the flag exists and
  // is still true.
  std::weak_ptr<bool> alive = m_alive;
  const HRESULT hr = PW::CreateEnvironment(
      u"", std::u16string(folder.GetString(), static_cast<std::size_t>(folder.GetLength())), options,
      [this, alive](HRESULT result, std::shared_ptr<PW::Environment> environment) {
        if (auto held = alive.lock(); held && *held) OnCreateEnvironmentCompleted(result, std::move(environment));
      });
  if (hr >= 0) return;
  const auto code = static_cast<std::uint32_t>(hr);
  // A missing engine is reported but leaves the dialog open; other failures close it.
  if (hr == PW::kEngineMissing)
    Fail(fmt::format("Couldn't find Edge installation. Do you have a version installed that is compatible with "
                     "this.\n(Error code: 0x{:0X})",
                     code),
         false);
  else
    Fail(fmt::format("Failed to create webview environment.\n(Error code: 0x{:0X})", code), true);
}

HRESULT TermsPageDlg::OnCreateEnvironmentCompleted(HRESULT result, std::shared_ptr<PW::Environment> environment) {
  if (result < 0 || !environment) {
    // A success code that comes without an environment is reported as E_FAIL.
    Fail(fmt::format("Failed to create webview environment.\n(Error code: 0x{:0X})",
                     static_cast<std::uint32_t>(result < 0 ? result : E_FAIL)),
         true);
    return result;
  }
  m_spEnvironment = std::move(environment);
  std::weak_ptr<bool> alive = m_alive;
  const HRESULT made = m_spEnvironment->CreateController(
      m_hWnd, PW::ControllerOptions(), [this, alive](HRESULT done, std::shared_ptr<PW::Controller> controller) {
        if (auto held = alive.lock(); held && *held) OnCreateCoreWebView2ControllerCompleted(done, std::move(controller));
      });
  if (made < 0) Fail(fmt::format("Failed to create webview.\n(Error code: 0x{:0X})", static_cast<std::uint32_t>(made)), true);
  return result;
}

HRESULT TermsPageDlg::OnCreateCoreWebView2ControllerCompleted(HRESULT result,
                                                              std::shared_ptr<PW::Controller> controller) {
  // Any code but S_OK is refused, unlike the environment step, which refuses negative ones.
  if (result != 0 || !controller || !controller->CoreWebView()) {
    Fail(fmt::format("Failed to create webview.\n(Error code: 0x{:0X})",
                     static_cast<std::uint32_t>(result != 0 ? result : E_FAIL)),
         true);
    return 0;
  }
  m_spController = std::move(controller);
  m_spWebView = m_spController->CoreWebView();
  m_spController->MoveFocus();
  m_spController->PutIsVisible(true);
  PW::Settings& settings = m_spWebView->GetSettings();
  settings.isScriptEnabled = true;
  settings.areDefaultScriptDialogsEnabled = true;
  settings.areDefaultContextMenusEnabled = false;
  settings.areDevToolsEnabled = false;
  settings.isZoomControlEnabled = true;
  settings.isStatusBarEnabled = false;
  // Leaves one pixel free at the sides and the bottom and 30 design pixels at the top, as in the
  // dialog layout. At scale 1 a page of 500 by 800 gets left 1, top 30, right 499, bottom 799.
  m_spController->PutBounds(RECT{1, Px(30), Px(m_Page.width) - 1, Px(m_Page.height) - 1});
  // The cookies and the navigation handler must be in place before Navigate, so that the first
  // request is already signed in and already checked.
  CopyCookies(*m_spWebView);
  m_spWebView->AddNavigationStarting([this](PW::NavigationStartingArgs& arguments) { OnNavigationStarting(arguments); });
  m_spWebView->Navigate(m_Page.address);
  return 0;
}

// For the agreement dialog, ".../commonTermAgree?step=2" starts with the prefix and stays. The
// message is posted, so this browser callback returns before the dialog ends. The navigation
// itself is not cancelled.
HRESULT TermsPageDlg::OnNavigationStarting(PW::NavigationStartingArgs& arguments) {
  const std::u16string& address = arguments.uri;
  if (address.starts_with(m_Page.prefix)) return 0;
  PostMessage(address.starts_with(m_Page.returnAddress) ? m_Page.agreedMessage : m_Page.leftMessage, 0, 0);
  return 0;
}

void TermsPageDlg::CopyCookies(PW::WebView& browser) {
  std::shared_ptr<PW::CookieManager> manager = browser.GetCookieManager();
  if (!manager) return;
  const std::u16string defaultDomain = SignInCookieDomain();
  // The text is first read here, after both asynchronous steps, so its owner must keep it alive
  // until then.
  for (const TermsCookie& parsed : ParseTermsCookies(Wide(m_pCookie ? m_pCookie : ""))) {
    PW::WebCookie cookie = manager->CreateCookie(parsed.name, parsed.value,
                                                 parsed.domain.empty() ? defaultDomain : parsed.domain, parsed.path);
    if (cookie.name.empty()) continue;
    cookie.isHttpOnly = parsed.httpOnly;
    cookie.isSecure = parsed.secure;
    // Without an expiry the browser's default stays, which makes it a session cookie.
    if (parsed.expires) cookie.expires = *parsed.expires;
    manager->AddOrUpdateCookie(cookie);
  }
}

std::u16string TermsPageDlg::GetAdditionalBrowserArguments() {
  // A value that is present is used as it stands, also when empty.
  constexpr char16_t kMissing[] = u"\x1f<missing>";
  // The marker is the default for the query, which tells a missing value from an empty one.
  const CString value =
      OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tavvo Cloud\\Quillet", u"additional_browser_arguments",
                                kMissing);
  if (value == kMissing) return u"--disable-gpu";
  return std::u16string(value.GetString(), static_cast<std::size_t>(value.GetLength()));
}

LRESULT TermsPageDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Both messages come from the page description and are known only at run time, so they are
  // compared here and not listed in the message map.
  if (message == m_Page.agreedMessage) {
    CloseDialog(1);
    return 0;
  }
  // Closing the window gives the same result as leaving without agreement.
  if (message == m_Page.leftMessage || message == WM_CLOSE) {
    CloseDialog(2);
    return 0;
  }
  return COrbDialog::WindowProc(message, wParam, lParam);
}

void TermsPageDlg::OnDestroy() {
  COrbDialog::OnDestroy();
  // Clearing the flag afterwards keeps this to one call for each successful start.
  if (m_bComStarted) CoUninitialize();
  m_bComStarted = false;
}
