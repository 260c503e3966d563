/*
 * Brings up an embedded web view in asynchronous stages and takes it down again. Create makes a
 * native window and asks for an environment; its callback asks for a controller, whose callback
 * applies the settings, starts the first navigation and posts kMsgInitFinished to the message
 * window. The callbacks hold only weak pointers, so the object must be owned by a shared_ptr
 * before Create is called. The wrapper keeps the view, its cookie manager and the environment for
 * later calls, until Close releases them.
 */
#include "webview/WebViewController.h"

#include <cstdio>

#include "Platform/Debug/Debug.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window/MessageBox.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/WindowPos.h"
#include "webview/WebViewGlobalSettings.h"

namespace WebViewAPI {

namespace PW = Platform::WebView;
using Platform::Utf8ToUtf16;

namespace {

// The cast to unsigned prints the code's bit pattern; "0x" and eight digits with the terminator
// take 11 of the 16 characters.
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace

void PostLog(HWND window, int32_t level, const std::u16string& text) {
  if (window == nullptr || !IsWindow(window)) return;
  // The record belongs to the receiver once the message is delivered, so the window's kMsgLog
  // handling has to delete it.
  auto* record = new WebViewLogRecord{level, text};
  // On the window's own thread the record is handed over at once: a post
  // that its thread never reads is dropped when the thread ends, and the
  // record with it.
  if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
    SendMessageW(window, kMsgLog, reinterpret_cast<WPARAM>(record), 0);
    return;
  }
  // A failed post has no receiver, so the record is freed here.
  if (!PostMessageW(window, kMsgLog, reinterpret_cast<WPARAM>(record), 0)) delete record;
}

void CoreWebView2Wrapper::SetWebView(std::shared_ptr<PW::WebView> webView, std::shared_ptr<PW::Environment> environment) {
  m_webView = std::move(webView);
  if (!m_webView) return;
  const auto& global = WebViewGlobalSettings::GetInstance();
  // The settings are filled in before StartFirstNavigation runs, so the first page already loads
  // under them.
  PW::Settings& settings = m_webView->GetSettings();
  m_hasSettings = true;
  settings.isScriptEnabled = true;
  settings.isStatusBarEnabled = false;
  settings.isZoomControlEnabled = false;
  settings.areDevToolsEnabled = global.IsDevToolsEnabled();
  settings.areDefaultContextMenusEnabled = false;
  settings.areDefaultScriptDialogsEnabled = false;
  settings.userAgent = global.GetUserAgent();
  settings.areBrowserAcceleratorKeysEnabled = false;
  settings.isPinchZoomEnabled = false;
  settings.isSwipeNavigationEnabled = false;
  m_cookieManager = m_webView->GetCookieManager();
  // Old cookies go before InitWebView adds the configured ones through SetCookie; in the other
  // order the new ones would be wiped too.
  if (m_cookieManager) m_cookieManager->DeleteAllCookies();
  m_environment = std::move(environment);
}

bool CoreWebView2Wrapper::Navigate(const std::u16string& url) {
  return m_webView && m_webView->Navigate(url) == S_OK;
}

bool CoreWebView2Wrapper::NavigateWithRequest(const PW::WebResourceRequest& request) {
  return m_webView && m_webView->NavigateWithWebResourceRequest(request) == S_OK;
}

void CoreWebView2Wrapper::Reset() {
  m_hasSettings = false;
  m_cookieManager.reset();
  m_environment.reset();
  m_webView.reset();
  m_headerMap.clear();
}

WebViewController::WebViewController() : m_wrapper(std::make_shared<CoreWebView2Wrapper>()) {}

WebViewController::~WebViewController() {
  // Does nothing to the controller if Release or Close ran before, as m_controller is then null.
  Close();
  OutputDebugStringA("WebViewController::~WebViewController \r\n");
}

void WebViewController::HandNativeMessage(UINT, WPARAM, LPARAM) {}

void WebViewController::Create(HWND msgWnd, const RECT*, const std::u16string& url, uint32_t, bool, bool,
                               const std::u16string& cookie, const std::u16string& header) {
  m_strUrl = url;
  m_msgWnd = msgWnd;
  CreateWebView(url, cookie, header);
}

void WebViewController::CreateWebView(const std::u16string& url, const std::u16string& cookie,
                                      const std::u16string& header) {
  // CreateNativeWnd has already told the user about its failure.
  if (!CreateNativeWnd()) return;
  // The engine is built in: a missing engine is reported, never looked for
  // in a folder named by the registry.
  const HRESULT hr = CreateEnvironment(url, cookie, header);
  // Only a failure to start shows up here; one that comes later reaches OnEnvironmentCreated
  // through the callback.
  if (hr >= 0) return;
  std::string message;
  if (hr == static_cast<HRESULT>(0x80010106L) || hr == static_cast<HRESULT>(0x800401F0L)) {
    message = "CreateEnv WebView2 DCOM can not init  run in multi thread(" + Hex(hr) +
              ")\r\nPlease call CoInitializeEx wit (COINIT_APARTMENTTHREADED)";
  } else if (hr == PW::kEngineMissing) {
    message = "CreateEnv Webview2 can not find view excute path from registry (" + Hex(hr) +
              ")\r\nPlease upgrade your OS\r\nPath:\n";
  } else {
    message = "CreateEnv WebView2 Run Time not start (" + Hex(hr) + ")\r\nPlease upgrade your OS";
  }
  // Logged first, because the message box blocks until the user closes it.
  Log(3, Utf8ToUtf16(message));
  MessageBoxW(m_nativeWnd, Utf8ToUtf16(message).c_str(), u"Error", MB_OK);
}

bool WebViewController::CreateNativeWnd() {
  // A window supplied from outside is used as it is; otherwise each call makes a new one.
  if (m_bUseExternalNativeWnd && m_nativeWnd != nullptr) return true;
  HWND window = CreateWindowExW(0, u"STATIC", u"", WS_MINIMIZE, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) {
    MessageBoxW(nullptr, u"Call to CreateWindow failed!", u"NativeWebViewWnd", MB_OK);
    return false;
  }
  ShowWindow(window, SW_SHOWNA);
  UpdateWindow(window);
  m_nativeWnd = window;
  return true;
}

PW::EnvironmentOptions WebViewController::BrowserOptions() {
  const auto& global = WebViewGlobalSettings::GetInstance();
  PW::EnvironmentOptions options;
  // The leading space keeps the switch apart from the proxy arguments before it.
  options.additionalBrowserArguments = global.GetProxyArguments() + u" --disable-features=OverscrollHistoryNavigation";
  options.language = global.GetLanguage();
  return options;
}

HRESULT WebViewController::CreateEnvironment(const std::u16string& url, const std::u16string& cookie,
                                             const std::u16string& header) {
  const PW::EnvironmentOptions options = BrowserOptions();
  // Marks creation as under way; OnControllerCreated sets it back to 0 once the view is set up.
  m_bCreating.exchange(1);
  // A strong pointer in the callback would keep this object alive for as long as the engine holds
  // the callback. The texts are captured by copy, since the caller's references may be gone by the
  // time it runs.
  std::weak_ptr<WebViewController> weak = weak_from_this();
  return PW::CreateEnvironment(u"", m_strUDFPath, options,
                               [weak, url, cookie, header](HRESULT hr, std::shared_ptr<PW::Environment> environment) {
                                 if (auto self = weak.lock()) self->OnEnvironmentCreated(hr, environment, url, cookie, header);
                               });
}

void WebViewController::OnEnvironmentCreated(HRESULT hr, std::shared_ptr<PW::Environment> environment,
                                             const std::u16string& url, const std::u16string&,
                                             const std::u16string& header) {
  if (hr < 0 || !environment) {
    // The last argument tells the stages apart: 1 for the environment, 0 for the controller. Going
    // through uint32_t keeps the code from being sign-extended in a 64-bit WPARAM, so 0x80004005
    // arrives as just that.
    PostMessageW(m_msgWnd, kMsgCreateFailed, static_cast<WPARAM>(static_cast<uint32_t>(hr)), 1);
    return;
  }
  // Kept for InitWebView, which passes it on to the wrapper.
  m_environment = environment;
  PW::ControllerOptions options;
  options.isInPrivateModeEnabled = WebViewGlobalSettings::GetInstance().IsInPrivate();
  std::weak_ptr<WebViewController> weak = weak_from_this();
  const HRESULT result = environment->CreateController(
      m_nativeWnd, options, [weak, url, header](HRESULT done, std::shared_ptr<PW::Controller> controller) {
        if (auto self = weak.lock()) self->OnControllerCreated(done, std::move(controller), url, header);
      });
  // Covers only a request that was refused at once; the outcome of an accepted one goes to
  // OnControllerCreated.
  if (result < 0) {
    char text[96];
    std::snprintf(text, sizeof(text), "WebView2Controller Create Faild %lx\r\nPlease upgrade your OS",
                  static_cast<unsigned long>(static_cast<uint32_t>(result)));
    Log(4, Utf8ToUtf16(text));
    MessageBoxW(m_nativeWnd, Utf8ToUtf16(text).c_str(), u"Error", MB_OK);
  }
}

void WebViewController::OnControllerCreated(HRESULT hr, std::shared_ptr<PW::Controller> controller,
                                            const std::u16string& url, const std::u16string& header) {
  if (hr < 0) {
    PostMessageW(m_msgWnd, kMsgCreateFailed, static_cast<WPARAM>(static_cast<uint32_t>(hr)), 0);
    return;
  }
  if (!controller) {
    Log(3, u"Result is ok but WebView2Controller is null,Error:0");
    return;
  }
  InitWebView(std::move(controller));
  // InitWebView sets the flag only when the controller yields a web view; without one there is
  // nothing to configure or navigate, and no kMsgInitFinished is posted.
  if (!m_bWebViewReady) return;
  // The event handlers are registered in here, ahead of the navigation, so that the first load's
  // events are not missed. The finished message comes last, when size, page and visibility have
  // been dealt with.
  ApplyControllerSettings();
  StartFirstNavigation(url, header);
  ApplyPendingVisibility();
  m_bCreating.exchange(0);
  if (m_msgWnd != nullptr) PostMessageW(m_msgWnd, kMsgInitFinished, reinterpret_cast<WPARAM>(m_nativeWnd), 0);
}

void WebViewController::InitWebView(std::shared_ptr<PW::Controller> controller) {
  m_controller = std::move(controller);
  auto webView = m_controller->CoreWebView();
  if (!webView) {
    MessageBoxW(m_nativeWnd, u"get_CoreWebView2 Faild\r\nPlease upgrade your OS", u"Error", MB_OK);
    return;
  }
  // Set before the rest of the set-up, as StartFirstNavigation returns early without it.
  m_bWebViewReady = true;
  m_wrapper->SetWebView(webView, m_environment);
  const auto& global = WebViewGlobalSettings::GetInstance();
  std::u16string list = global.GetCookieList();
  // SetCookie doesn't trim, so "a=1; b=2" would otherwise produce a cookie named " b".
  std::erase(list, u' ');
  // Builds SetCookie's format of page, domain and then name=value fields. It has to follow
  // SetWebView, which fetches the cookie manager.
  if (!list.empty()) SetCookie(u"/login/device/application;" + global.GetCookieDomain() + u";" + list);
  // Sent rather than posted, so the window has dealt with it before the settings and the first
  // navigation go on.
  SendMessageW(m_msgWnd, kMsgNativeWndCreated, reinterpret_cast<WPARAM>(m_nativeWnd), 0);
}

void WebViewController::ApplyControllerSettings() {
  const auto& global = WebViewGlobalSettings::GetInstance();
  m_controller->PutDefaultBackgroundColor(0xFFFFFFFFu);
  if (auto webView = m_wrapper->GetWebView()) {
    webView->SetVirtualHostNameToFolderMapping(global.GetVirtualHost(),
                                               WebViewGlobalSettings::GetProgramFolder() + u"LoginRes",
                                               PW::HostResourceAccessKind::DenyCors);
    webView->PutPreferredColorScheme(PW::PreferredColorScheme::Light);
  }
  bool detect = false;
  float scale = 1.0f;
  global.GetScaleSettings(detect, scale);
  m_controller->PutShouldDetectMonitorScaleChanges(detect);
  // A fixed scale is applied only with detection off; with it on, the scale is left to follow the
  // monitor.
  if (!detect) m_controller->PutRasterizationScale(scale);
  m_controller->PutAllowExternalDrop(false);
  // Gives the view its first bounds, including any that PutBounds stored before the controller
  // existed.
  UpdateSize();
  if (auto webView = m_wrapper->GetWebView())
    m_eventTokens[0] = webView->AddBasicAuthenticationRequested(&WebViewController::OnBasicAuthenticationRequested);
  RegisterEventHandlers();
}

void WebViewController::OnBasicAuthenticationRequested(PW::BasicAuthenticationRequestedArgs& args) {
  const auto& global = WebViewGlobalSettings::GetInstance();
  std::u16string address, user, password;
  global.GetProxyCredentials(address, user, password);
  // Lowers only A to Z, which is enough to compare host names without regard to case.
  auto lowered = [](std::u16string text) {
    for (auto& c : text)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
  };
  const std::u16string port = global.GetProxyPort();
  // The credentials go out only when the challenge comes from a proxy whose host and port both
  // match the configured ones. The test for an empty address keeps an unset proxy from matching an
  // empty host. The port is compared as decimal text, so 8080 matches "8080" but not "08080".
  const bool fromProxy = args.isProxy && !address.empty() && lowered(args.host) == lowered(address) &&
                         Utf8ToUtf16(std::to_string(args.port)) == port;
  if (!fromProxy) {
    // Other challenges, those of web sites included, are cancelled and never see the proxy's user
    // and password.
    args.cancel = true;
    return;
  }
  args.credentials = std::make_pair(user, password);
}

void WebViewController::StartFirstNavigation(const std::u16string& url, const std::u16string& header) {
  if (!m_bWebViewReady || !m_wrapper) return;
  auto environment = m_wrapper->GetEnvironment2();
  // A header text of four characters or fewer counts as none, and the URL is then opened without a
  // request object.
  if (header.size() > 4 && environment) {
    m_wrapper->NavigateWithRequest(environment->CreateWebResourceRequest(url, u"GET", "", header));
  } else {
    m_wrapper->Navigate(url);
  }
}

void WebViewController::UpdateSize() {
  if (!m_controller || m_nativeWnd == nullptr) return;
  // With an external window the bounds last given to PutBounds count; with the controller's own
  // window the view fills the client area.
  RECT bounds = m_rcBounds;
  if (!m_bUseExternalNativeWnd) GetClientRect(m_nativeWnd, &bounds);
  m_controller->PutBounds(bounds);
}

void WebViewController::ApplyPendingVisibility() {
  // m_nPendingVisible holds 0 for hide, 1 for show and 2 for nothing pending. SetVisible(false)
  // before the controller exists stores 0, which hides the view here; the value then returns to 2
  // so the wish is applied only once.
  if (m_controller && m_nPendingVisible != 2) m_controller->PutIsVisible(m_nPendingVisible == 1);
  m_nPendingVisible = 2;
}

void WebViewController::PutBounds(const RECT& bounds) {
  // Stored even when there is no controller yet, for a later UpdateSize to use.
  m_rcBounds = bounds;
  UpdateSize();
}

void WebViewController::SetVisible(bool show) {
  if (m_controller && m_nativeWnd != nullptr) {
    m_controller->PutIsVisible(show);
    if (show) m_controller->MoveFocus();
  } else {
    m_nPendingVisible = show ? 1 : 0;
  }
}

void WebViewController::SetZoomFactor(double zoom) {
  // Unlike visibility, a zoom factor given before the controller exists is not remembered.
  if (m_controller && m_nativeWnd != nullptr) m_controller->PutZoomFactor(zoom);
}

void WebViewController::SetHeaderMap(const HeaderMap& map) {
  m_headerMap = map;
  if (m_wrapper) m_wrapper->SetHeaderMap(map);
}

void WebViewController::Release() {
  // Cleared first, so nothing can be called through it while Close runs.
  m_onWebMessage = nullptr;
  Close();
}

// Takes "page;domain;name=value;..." and sets one cookie per pair: "/p;x.y;a=1;b=2" sets a and b
// for the domain ".x.y". The page field is skipped, and each cookie gets the path "/".
void WebViewController::SetCookie(const std::u16string& command) {
  if (!m_wrapper) return;
  auto manager = m_wrapper->GetCookieManager();
  if (!manager) return;
  std::vector<std::u16string> fields;
  std::size_t start = 0;
  while (true) {
    const auto end = command.find(u';', start);
    fields.push_back(command.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  // Empty fields at the front are passed over, so ";/p;x.y;a=1" reads like "/p;x.y;a=1".
  std::size_t i = 0;
  while (i < fields.size() && fields[i].empty()) ++i;
  if (i + 1 >= fields.size()) return;  // the page field, then the domain
  const std::u16string domain = u"." + fields[i + 1];
  for (std::size_t f = i + 2; f < fields.size(); ++f) {
    // Splits at the first '=', so "t=a=b" gives the name t and the value "a=b"; a field without
    // one is skipped.
    const auto equals = fields[f].find(u'=');
    if (equals == std::u16string::npos) continue;
    PW::WebCookie cookie = manager->CreateCookie(fields[f].substr(0, equals), fields[f].substr(equals + 1), domain, u"/");
    // Browsers accept SameSite=None only on cookies that are also marked secure.
    cookie.isSecure = true;
    cookie.sameSite = PW::WebCookie::SameSite::None;
    manager->AddOrUpdateCookie(cookie);
  }
}

void WebViewController::Close() {
  if (m_controller) {
    // The handlers are removed while the wrapper still holds the web view they were added to; only
    // then are the controller closed and the references dropped. The wrapper is null afterwards,
    // which is why other methods test it before use.
    UnregisterEventHandlers();
    m_controller->Close();
    if (m_wrapper) m_wrapper->Reset();
    m_wrapper.reset();
    m_controller.reset();
    m_environment.reset();
    m_bWebViewReady = false;
  }
  // Outside the block, so that a visibility wish made before the controller arrived is dropped as
  // well.
  m_nPendingVisible = 2;
}

}  // namespace WebViewAPI
