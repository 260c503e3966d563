/*
 * Drives one embedded browser for a window. Outgoing calls become JSON requests or forwarded
 * operations on the controller manager, keyed by the handle of the core's message window; messages
 * arriving at that window become handler callbacks. Scripts, cookies and web messages reach the
 * browser only after its native window was announced while a handler was alive, so the handler has
 * to be registered before that. Loads and posts work earlier, because their request can carry the
 * cookies itself. The cookie list sits in the process-wide settings and the cookie domain in a
 * static, so cores share both.
 */
#include "webview/WebViewCore.h"

#include <json/json.h>

#include <cstdio>
#include <cstring>

#include "Platform/Text/CodePage.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "webview/MessageWnd.h"
#include "webview/CopyMessages.h"
#include "webview/WebViewControllerManager.h"
#include "webview/WebViewGlobalSettings.h"

namespace WebViewAPI {

namespace {

using Platform::Utf16ToUtf8;

// Senders post these numbers to the message window, so changing one here alone cuts its binding in
// the constructor.
constexpr UINT kMsgRootWndCreated = WM_APP + 103;
constexpr UINT kMsgRootShadowWndCreated = WM_APP + 104;
constexpr HRESULT kAbort = static_cast<HRESULT>(0x80004004L);
constexpr HRESULT kClassAlreadyExists = static_cast<HRESULT>(0x80070578L);
constexpr HRESULT kInvalidState = static_cast<HRESULT>(0x8007139FL);

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

Json::Int64 HandleValue(HWND window) { return static_cast<Json::Int64>(reinterpret_cast<intptr_t>(window)); }

// Removes every U+0020, inside values too, but no tabs: "a=1; b=2" becomes "a=1;b=2".
std::u16string WithoutSpaces(std::u16string text) {
  std::erase(text, u' ');
  return text;
}

// UTF-16 copy data without its terminating zero.
std::u16string CopyText(const COPYDATASTRUCT& data) {
  if (data.lpData == nullptr) return u"";
  // The byte count is divided down to whole characters, so a stray odd byte is dropped: 5 bytes
  // give 2 characters. The copy is needed because the sender's buffer is valid only while the
  // message is handled.
  std::u16string text(data.cbData / sizeof(char16_t), u'\0');
  std::memcpy(text.data(), data.lpData, text.size() * sizeof(char16_t));
  if (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

// The range includes both ends: 526 is forwarded, 527 is not.
bool IsForwardedNativeMessage(UINT msg) {
  return msg == 164 || msg == 165 || (msg >= 512 && msg <= 526) || msg == 675 || msg == 736;
}

}  // namespace

std::u16string WebViewCore::m_strCookie;
std::u16string WebViewCore::m_strOriginCookie;
// One value for all cores: the domain given to the last SetCookie of any core goes into the next
// cookie command of every core.
std::u16string WebViewCore::m_strCookieDomain;

WebViewCore::WebViewCore()
    : m_msgWnd(std::make_unique<LoginSDK::MessageWnd>()),
      m_copyMessages(std::make_unique<CopyMessages>([this] { return LockHandler(); })),
      m_manager(std::make_unique<WebViewControllerManager>()) {
  auto bind = [this](UINT message, void (WebViewCore::*operation)(WPARAM, LPARAM)) {
    // The registration holds a bare this, so the message window must not outlive the core; the
    // destructor resets it while the other members still exist.
    m_msgWnd->Register(message, [this, operation](WPARAM wParam, LPARAM lParam) { (this->*operation)(wParam, lParam); });
  };
  bind(kMsgNativeWndCreated, &WebViewCore::OnNativeWVWndCreated);
  bind(kMsgRootWndCreated, &WebViewCore::OnRootWndCreated);
  bind(kMsgRootShadowWndCreated, &WebViewCore::OnRootShadowWndCreated);
  bind(kMsgInitFinished, &WebViewCore::OnRootWebView2InitFinish);
  bind(kMsgScriptDialog, &WebViewCore::OnMsgPopUpRecevie);
  bind(WM_COPYDATA, &WebViewCore::OnCopyData);
  bind(kMsgCreateFailed, &WebViewCore::OnCoreWebViewCreateFailed);
  bind(kMsgLog, &WebViewCore::OnAysnLogReceive);
  bind(kMsgProcessFailed, &WebViewCore::OnProcessFailed);
}

WebViewCore::~WebViewCore() {
  // Must come before the window is reset, since the manager finds the controller by that window's
  // handle.
  OnCoreWebViewDestroyed();
  // Log records still queued for the window are written, not lost with it.
  if (HWND window = GetMessageWnd()) {
    // The filter takes kMsgLog alone and leaves other queued messages untouched. Each record is
    // owned by its message, so one left in the queue would also leak.
    MSG msg;
    while (PeekMessageW(&msg, window, kMsgLog, kMsgLog, PM_REMOVE)) OnAysnLogReceive(msg.wParam, 0);
  }
  m_msgWnd.reset();
  m_nativeWnd = nullptr;
}

HWND WebViewCore::GetMessageWnd() const { return m_msgWnd ? m_msgWnd->GetHwnd() : nullptr; }

void WebViewCore::SetWebProxy(WebProxyInfo& proxy) { WebViewGlobalSettings::GetInstance().StoreProxy(proxy); }

void WebViewCore::SetWebSetting(WebSettingInfo& setting) {
  WebViewGlobalSettings::GetInstance().StoreWebSetting(setting);
}

void WebViewCore::RegisterHandler(std::shared_ptr<IWebViewHandler> handler) { m_handler = handler; }

void WebViewCore::RegisterCopyMessage(WebMessageType type, CopyMessageCallback callback) {
  m_copyMessages->Register(type, std::move(callback));
}

// Messages of the controller.

void WebViewCore::OnNativeWVWndCreated(WPARAM wParam, LPARAM) {
  auto handler = LockHandler();
  // Without a live handler the core stays not ready, and the calls guarded by m_bReady keep doing
  // nothing. Once set, the flag is not cleared again, not even by a release.
  if (!handler) return;
  m_bReady = true;
  // The subscription holds the handler weakly, so it neither prolongs its life nor calls it after
  // its end. It is bound to the handler registered now; a later RegisterHandler does not redirect
  // it.
  std::weak_ptr<IWebViewHandler> weak = m_handler;
  m_manager->SubscribeWebMessages(GetMessageWnd(), [weak](const std::u16string& source, const std::u16string& message) {
    if (auto live = weak.lock()) live->OnWebMessageReceived(source, message);
  });
  m_nativeWnd = reinterpret_cast<HWND>(wParam);
  handler->OnNativeWVWndCreated(m_nativeWnd);
}

void WebViewCore::OnRootWndCreated(WPARAM wParam, LPARAM) {
  auto handler = LockHandler();
  // With no live handler the handle is not stored either, so GetRootWnd keeps its earlier value.
  if (!handler) return;
  m_rootWnd = reinterpret_cast<HWND>(wParam);
  handler->OnRootWndCreated(m_rootWnd);
}

void WebViewCore::OnRootShadowWndCreated(WPARAM wParam, LPARAM) {
  auto handler = LockHandler();
  if (!handler) return;
  m_shadowWnd = reinterpret_cast<HWND>(wParam);
  handler->OnRootShadowWndCreated(m_shadowWnd);
}

void WebViewCore::OnRootWebView2InitFinish(WPARAM wParam, LPARAM) {
  const HWND nativeWnd = reinterpret_cast<HWND>(wParam);
  m_manager->OnInitFinished(nativeWnd);
  // Posted rather than sent, so the window handles it after this message has been finished.
  PostMessageW(nativeWnd, WM_SIZE, SIZE_RESTORED, 0);
}

void WebViewCore::OnMsgPopUpRecevie(WPARAM, LPARAM lParam) {
  auto* info = reinterpret_cast<ScriptDialogInfo*>(lParam);
  // The dialog data is borrowed: it is not freed here and must stay valid until the handler
  // returns. Types other than 2 and 3 are ignored.
  if (info == nullptr) return;
  auto handler = LockHandler();
  if (!handler) return;
  if (info->type == 2)
    handler->OnJSAlert(info->uri, info->message, info->result);
  else if (info->type == 3)
    handler->OnJSConfirm(info->uri, info->message, info->result);
}

void WebViewCore::OnCopyData(WPARAM, LPARAM lParam) {
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (data == nullptr) return;
  if (data->dwData == kCopyCookieList) {
    const std::u16string text = CopyText(*data);
    // Stored even when no handler is alive, so that later loads of any core carry the list. Empty
    // copy data therefore clears it.
    WebViewGlobalSettings::GetInstance().SetCookieList(text);
    if (auto handler = LockHandler()) handler->OnCookieGetCompleted(text);
  } else if (data->dwData == kCopySetCookie) {
    const std::u16string text = CopyText(*data);
    if (auto handler = LockHandler()) handler->OnOnWebCookiesSet(text);
  } else if (data->dwData == kCopyLoadResult && data->lpData != nullptr) {
    // This payload is taken as bytes with its exact length, not as UTF-16, and no terminating zero
    // is removed.
    m_copyMessages->Dispatch(std::string(static_cast<const char*>(data->lpData), data->cbData));
  }
}

void WebViewCore::OnCoreWebViewCreateFailed(WPARAM wParam, LPARAM lParam) {
  // The error code travels in the low 32 bits of wParam; narrowing first gives the same HRESULT
  // whether or not the sender sign-extended it.
  const auto hr = static_cast<HRESULT>(static_cast<uint32_t>(wParam));
  const int stage = lParam != 0 ? 1 : 0;
  auto& settings = WebViewGlobalSettings::GetInstance();
  char text[160];
  if (hr == kAbort) {
    std::snprintf(text, sizeof(text), "[VCreate Error]E_ABORT error when Create webview2(%d) , no retry", stage);
    settings.Log(4, Platform::Utf8ToUtf16(text));
    m_manager->CloseAndForget(GetMessageWnd());
  } else if (hr == kClassAlreadyExists || hr == kInvalidState) {
    // Only these two codes lead to another attempt, this time windowless. False means that none
    // was started, so the retry text must not be logged.
    if (!m_manager->RecreateComposition(GetMessageWnd())) return;
    std::snprintf(text, sizeof(text), "0x8007139F error when Create webview2(%d), will retry", stage);
    settings.Log(4, Platform::Utf8ToUtf16(text));
  } else {
    std::snprintf(text, sizeof(text), "[VCreate Error]Unknown error when Create webview2(%d),Code %lx , no retry", stage,
                  static_cast<unsigned long>(static_cast<uint32_t>(hr)));
    settings.Log(4, Platform::Utf8ToUtf16(text));
    m_manager->CloseAndForget(GetMessageWnd());
  }
}

void WebViewCore::OnAysnLogReceive(WPARAM wParam, LPARAM) {
  // Takes ownership of the record from the message, so each message may be handled only once.
  std::unique_ptr<WebViewLogRecord> record(reinterpret_cast<WebViewLogRecord*>(wParam));
  if (record) WebViewGlobalSettings::GetInstance().Log(record->level, record->text);
}

void WebViewCore::OnProcessFailed(WPARAM, LPARAM) { m_manager->HandleProcessFailed(GetMessageWnd()); }

void WebViewCore::OnCoreWebViewDestroyed() {
  if (m_manager) m_manager->Forget(GetMessageWnd());
}

// Operations of the window.

std::u16string WebViewCore::CookieCommand(const std::u16string& url, const std::u16string& domain,
                                          std::u16string list) {
  return url + u";" + domain + u";" + WithoutSpaces(std::move(list));
}

// Passes remember as false because the list already comes from the settings. Before the core is
// ready this only refreshes the statics, and the request has to deliver the cookies.
void WebViewCore::ApplyRememberedCookie(const std::u16string& url) const {
  const std::u16string list = WebViewGlobalSettings::GetInstance().GetCookieList();
  if (!list.empty()) SetCookie(list, url, m_strCookieDomain, false);
}

void WebViewCore::ApplyPendingZoom() {
  // Zero or less means that nothing is pending, which the -1.0 below records.
  if (m_fPendingZoom <= 0) return;
  if (m_bReady && !m_strUrl.empty()) m_manager->SetZoomFactor(GetMessageWnd(), 1.0);
  m_fPendingZoom = -1.0f;
}

void WebViewCore::LoadUrl(std::u16string url, std::u16string headers) {
  m_strUrl = url;
  ApplyRememberedCookie(url);
  Json::Value request(Json::objectValue);
  request["url"] = Utf16ToUtf8(url);
  request["parent"] = HandleValue(m_parentWnd);
  request["msgWnd"] = HandleValue(GetMessageWnd());
  request["bIsAcceptDrops"] = true;
  request["bUseRootWindow"] = m_bUseRootWindow;
  request["bIsCache"] = m_bUseCacheLoad;
  request["resSkinPath"] = Utf16ToUtf8(m_strSkinFilePath);
  request["udfPath"] = Utf16ToUtf8(m_strUDFPath);
  request["header"] = Utf16ToUtf8(headers);
  // The key is left out entirely when no external window is set, unlike "parent", which is then
  // sent as 0.
  if (m_externalNativeWnd != nullptr) request["externalWnd"] = HandleValue(m_externalNativeWnd);
  const std::u16string list = WebViewGlobalSettings::GetInstance().GetCookieList();
  // Added even when the cookie was just sent to a ready browser: the manager re-runs the
  // remembered load request for a re-created browser, which needs the cookies again.
  if (!list.empty()) request["cookie"] = Utf16ToUtf8(CookieCommand(url, m_strCookieDomain, list));
  m_manager->CreateOrNavigate(Compact(request), false);
  ApplyPendingZoom();
}

void WebViewCore::PostUrl(std::u16string url, HeaderMap headers, std::u16string body) {
  m_postHeaders = headers;
  m_strPostBody = body;
  m_strUrl = url;
  ApplyRememberedCookie(url);
  std::u16string headerText;
  for (const auto& [name, value] : headers) {
    // The separator goes between entries only: A=1 and B=2 give "A:1\r\nB:2". LoadUrl, in
    // contrast, takes its header text ready-made.
    if (!headerText.empty()) headerText += u"\r\n";
    headerText += name + u":" + value;
  }
  Json::Value request(Json::objectValue);
  request["url"] = Utf16ToUtf8(url);
  request["header"] = Utf16ToUtf8(headerText);
  request["contentData"] = Utf16ToUtf8(body);
  request["parent"] = HandleValue(m_parentWnd);
  request["msgWnd"] = HandleValue(GetMessageWnd());
  request["bIsAcceptDrops"] = true;
  request["bUseRootWindow"] = m_bUseRootWindow;
  request["resSkinPath"] = Utf16ToUtf8(m_strSkinFilePath);
  request["udfPath"] = Utf16ToUtf8(m_strUDFPath);
  const std::u16string list = WebViewGlobalSettings::GetInstance().GetCookieList();
  // A ready browser already got the list from ApplyRememberedCookie, and a post is not remembered
  // for a re-creation, so only an unready one needs it here.
  if (!m_bReady && !list.empty()) request["cookie"] = Utf16ToUtf8(CookieCommand(url, m_strCookieDomain, list));
  m_manager->PostRequest(Compact(request));
  ApplyPendingZoom();
}

std::u16string WebViewCore::GetRequestUrl() const {
  std::u16string headers;
  for (const auto& [name, value] : m_postHeaders) {
    if (!headers.empty()) headers += u";";
    headers += name + u"=" + value;
  }
  // A later LoadUrl replaces the URL but not the post data. For URL "u", headers A=1 and B=2 and
  // body "x" this gives "u", tab, "A=1;B=2", tab, "x".
  return m_strUrl + u"\t" + headers + u"\t" + m_strPostBody;
}

void WebViewCore::LoadEmptyPageForClear() {
  // Goes through LoadUrl, so about:blank also becomes the URL that GetRequestUrl reports.
  if (m_bReady) LoadUrl(u"about:blank", u"");
}

void WebViewCore::ReleaseWebViewForClear(bool close) { m_manager->ReleaseForClear(GetMessageWnd(), close); }

void WebViewCore::Reload() {
  if (m_bReady) m_manager->Reload(GetMessageWnd());
}

void WebViewCore::SendRootJsonData(std::u16string json) { m_manager->SendRootJsonData(GetMessageWnd(), json); }

void WebViewCore::RunJavaScript(std::u16string script, std::function<void(bool, std::u16string)> callback) {
  // The callback is not called at all in this case, so a caller must not wait for it.
  if (!m_bReady) return;
  m_manager->RunJavaScript(GetMessageWnd(), script, [callback](bool success, const std::u16string& result) {
    // Calling an empty std::function would throw, so a caller may pass none.
    if (callback) callback(success, result);
  });
}

void WebViewCore::PostWebMessageAsJSon(std::u16string json) {
  if (m_bReady) m_manager->PostWebMessageAsJson(GetMessageWnd(), json);
}

void WebViewCore::PostWebMessageAsString(std::u16string text) {
  if (m_bReady) m_manager->PostWebMessageAsString(GetMessageWnd(), text);
}

void WebViewCore::SetCookie(std::u16string cookies, std::u16string url, std::u16string domain, bool remember) const {
  auto& settings = WebViewGlobalSettings::GetInstance();
  if (remember) {
    settings.SetCookieList(cookies);
    settings.SetCookieDomain(domain);
  }
  // Written even when the core is not ready, and in a const method, because both are statics; the
  // next load picks the domain up from here.
  m_strCookieDomain = domain;
  m_strOriginCookie = WithoutSpaces(cookies);
  if (m_bReady) m_manager->SetCookie(GetMessageWnd(), CookieCommand(url, domain, cookies));
}

void WebViewCore::VisitCookie(std::u16string url, int32_t) {
  if (m_bReady) m_manager->VisitCookie(GetMessageWnd(), url);
}

void WebViewCore::DeleteCookie() {
  if (!m_bReady) return;
  // Emptied so that the next load does not put the deleted cookies back. A core that is not ready
  // leaves the list as it is.
  WebViewGlobalSettings::GetInstance().SetCookieList(u"");
  m_manager->DeleteCookies(GetMessageWnd());
}

void WebViewCore::SetHeaderMap(HeaderMap& headers) { m_manager->SetHeaderMap(GetMessageWnd(), headers); }

void WebViewCore::PutBoundsWebView(RECT bounds) { m_manager->SetBounds(GetMessageWnd(), bounds); }

void WebViewCore::UpdateSize() { m_manager->UpdateSize(GetMessageWnd()); }

void WebViewCore::SetVisiblePageView(bool visible) { m_manager->SetVisible(GetMessageWnd(), visible); }

void WebViewCore::SetZoomFactor(float zoom) {
  if (m_bReady && !m_strUrl.empty())
    m_manager->SetZoomFactor(GetMessageWnd(), 1.0);
  else
    m_fPendingZoom = zoom;
}

LRESULT WebViewCore::HandNativeMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (IsForwardedNativeMessage(msg)) m_manager->HandNativeMessage(GetMessageWnd(), msg, wParam, lParam);
  return 0;
}

std::shared_ptr<WebViewCore> CreateWebViewCore() { return std::make_shared<WebViewCore>(); }

void InitLogInterface(LogCallback callback) { WebViewGlobalSettings::GetInstance().SetLogCallback(callback); }

}  // namespace WebViewAPI
