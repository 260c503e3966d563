// What a controller does while its browser lives: the browser's events,
// reported to the core's message window, and the page commands.
#include <cstdio>
#include <json/json.h>

#include "Platform/Text/CodePage.h"
#include "Platform/Window/Input.h"
#include "Platform/Window/Messages.h"
#include "Platform/Window/MessageQueue.h"
#include "webview/WebViewController.h"
#include "webview/WebViewGlobalSettings.h"

namespace WebViewAPI {

namespace PW = Platform::WebView;
using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;

namespace {

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// The high bit of the key state means held down; the low bit is only the toggle state, so it is
// masked out.
bool KeyDown(int key) { return (GetKeyState(key) & 0x8000) != 0; }

}  // namespace

// Needs a ready view. Slots 1 to 7 keep the tokens that UnregisterEventHandlers later hands back;
// slot 0 is not filled here.
void WebViewController::RegisterEventHandlers() {
  auto webView = m_wrapper ? m_wrapper->GetWebView() : nullptr;
  if (!m_bWebViewReady || !webView) return;
  // Close removes the handlers; each holds the controller only while it
  // runs, since the core's window may release it during a sent report.
  std::weak_ptr<WebViewController> weak = weak_from_this();
  // Turns a member function into an event handler. The argument is taken as auto&, so the same
  // adapter fits handlers that write to it, such as a cancel, and handlers that take it as const.
  // An event that comes after the controller is gone does nothing.
  auto bound = [weak](auto member) {
    return [weak, member](auto& args) {
      if (auto self = weak.lock()) ((*self).*member)(args);
    };
  };
  m_eventTokens[1] = webView->AddProcessFailed(bound(&WebViewController::OnProcessFailed));
  m_eventTokens[2] = webView->AddNavigationStarting(bound(&WebViewController::OnNavigationStarting));
  m_eventTokens[3] = webView->AddNavigationCompleted(bound(&WebViewController::OnNavigationCompleted));
  m_eventTokens[4] = webView->AddWebResourceResponseReceived(bound(&WebViewController::OnWebResourceResponseReceived));
  m_eventTokens[5] = webView->AddWebMessageReceived(bound(&WebViewController::OnWebMessageReceived));
  m_eventTokens[6] = webView->AddScriptDialogOpening(bound(&WebViewController::OnScriptDialogOpening));
  if (m_controller)
    m_eventTokens[7] = webView->AddAcceleratorKeyPressed(bound(&WebViewController::OnAcceleratorKeyPressed));
}

void WebViewController::UnregisterEventHandlers() {
  auto webView = m_wrapper ? m_wrapper->GetWebView() : nullptr;
  if (!webView) return;
  // Zero marks an empty slot. Clearing each token after its removal means a second call finds
  // nothing left to remove.
  for (auto& token : m_eventTokens)
    if (token != 0) {
      webView->RemoveHandler(token);
      token = 0;
    }
}

void WebViewController::SendCopyData(ULONG_PTR kind, const std::u16string& text) {
  std::u16string buffer = text;  // lives until the send returns
  // The size is in bytes and counts the terminating zero: "a=1;" has 4 characters, so (4 + 1) * 2
  // = 10 bytes are sent. The receiver has to copy the text if it wants it after the message
  // returns.
  COPYDATASTRUCT data{kind, static_cast<DWORD>((buffer.size() + 1) * sizeof(char16_t)), buffer.data()};
  SendMessageW(m_msgWnd, WM_COPYDATA, reinterpret_cast<WPARAM>(m_nativeWnd), reinterpret_cast<LPARAM>(&data));
}

// The data member is a string that itself holds JSON, not a nested object, so the receiver parses
// twice. Message 0 reports a success and 1 a failure. The length leaves out the terminating zero,
// so the receiver must go by the size.
void WebViewController::SendLoadResult(int message, const std::string& dataJson) {
  Json::Value outer(Json::objectValue);
  outer["message"] = message;
  outer["data"] = dataJson;
  std::string text = Compact(outer);
  COPYDATASTRUCT data{kCopyLoadResult, static_cast<DWORD>(text.size()), text.data()};
  SendMessageW(m_msgWnd, WM_COPYDATA, reinterpret_cast<WPARAM>(m_nativeWnd), reinterpret_cast<LPARAM>(&data));
}

void WebViewController::OnNavigationStarting(PW::NavigationStartingArgs& args) {
  // Kept for every navigation, before the kind is looked at, because the completion event reports
  // this address.
  m_strNavigatingUri = args.uri;
  if (args.kind != PW::NavigationKind::BackOrForward) return;
  if (args.uri == u"about:blank" || args.uri.find(u".com/logout/m") != std::u16string::npos) {
    args.cancel = true;
    Log(4, u"Cancelled back/forward navigation (all): " + args.uri);
  }
}

void WebViewController::OnNavigationCompleted(const PW::NavigationCompletedArgs& args) {
  // A blank page is not reported, whether it loaded or failed. The search also matches longer
  // addresses that contain the text; 11 is the length of "about:blank".
  if (m_strNavigatingUri.size() >= 11 && m_strNavigatingUri.find(u"about:blank") != std::u16string::npos) return;
  Json::Value data(Json::objectValue);
  if (args.isSuccess) {
    data["url"] = Utf16ToUtf8(m_strNavigatingUri);
    data["httpCode"] = 200;
    SendLoadResult(0, Compact(data));
    // Tested after the report, since the receiver runs during the send and may close this browser.
    if (m_controller) m_controller->MoveFocus();
  } else {
    char text[24];
    // A status of 9 gives "(9)". The longest int, with its sign, brackets and zero, needs 14 of
    // the 24 bytes.
    std::snprintf(text, sizeof(text), "(%d)", args.webErrorStatus);
    data["errorCode"] = args.webErrorStatus;
    data["failedUrl"] = Utf16ToUtf8(m_strNavigatingUri);
    data["errorText"] = text;
    SendLoadResult(1, Compact(data));
  }
}

void WebViewController::OnProcessFailed(const PW::ProcessFailedArgs& args) {
  const int kind = static_cast<int>(args.kind);
  // Kinds outside 0 to 2 are neither logged nor reported, so they lead to no rebuild.
  if (kind < 0 || kind > 2) return;
  // The engine reports no reason, description or exit code: they read 0 and "".
  char text[64];
  std::snprintf(text, sizeof(text), "Process Failed Kind(%d)Reason(%d)->%s->%d-", kind, 0, "", 0);
  Log(4, Utf8ToUtf16(text) + m_strUrl);
  // Posted, not sent: the receiver may replace this controller, and that should wait until the
  // handler has returned.
  PostMessageW(m_msgWnd, kMsgProcessFailed, 0, 0);
}

void WebViewController::OnWebResourceResponseReceived(const PW::WebResourceResponseReceivedArgs& args) {
  if (auto value = args.GetHeader(u"set-cookie")) SendCopyData(kCopySetCookie, *value);
}

void WebViewController::OnWebMessageReceived(const PW::WebMessageReceivedArgs& args) {
  if (!args.text) return;  // not a string
  if (m_onWebMessage) m_onWebMessage(args.source, *args.text);
}

void WebViewController::OnScriptDialogOpening(PW::ScriptDialogOpeningArgs& args) {
  // Other dialog kinds are left unanswered here and never reach the core's window.
  if (args.kind != PW::ScriptDialogKind::Alert && args.kind != PW::ScriptDialogKind::Confirm) return;
  ScriptDialogInfo info;
  info.type = args.kind == PW::ScriptDialogKind::Alert ? 2 : 3;
  info.uri = args.uri;
  info.message = args.message;
  if (m_msgWnd != nullptr) {
    // The record lives on this stack frame, so it must be sent: the answer is read as soon as the
    // call returns. With no message window the dialog is not accepted.
    SendMessageW(m_msgWnd, kMsgScriptDialog, 0, reinterpret_cast<LPARAM>(&info));
    if (info.result) args.Accept();
  }
}

void WebViewController::OnAcceleratorKeyPressed(PW::AcceleratorKeyPressedArgs& args) {
  if (args.kind != PW::KeyEventKind::KeyDown && args.kind != PW::KeyEventKind::SystemKeyDown) return;
  const UINT key = args.virtualKey;
  // 0x57 is the W key. Ctrl+W counts only without Shift and Alt and goes on as a plain key
  // message, while Escape and Alt+F4 go on as system key messages, all to the native window.
  if (key == 0x57 && KeyDown(VK_CONTROL) && !KeyDown(VK_SHIFT) && !KeyDown(VK_MENU)) {
    PostMessageW(m_nativeWnd, WM_KEYDOWN, 0x57, args.keyEventLParam);
  } else if (key == VK_ESCAPE || (key == VK_F4 && KeyDown(VK_MENU))) {
    PostMessageW(m_nativeWnd, WM_SYSKEYDOWN, key, args.keyEventLParam);
  }
  // F12 opens no tools window: the headless engine has none.
}

void WebViewController::DeleteCookies() {
  if (auto manager = m_wrapper ? m_wrapper->GetCookieManager() : nullptr) manager->DeleteAllCookies();
}

void WebViewController::VisitCookie(const std::u16string& url) {
  auto manager = m_wrapper ? m_wrapper->GetCookieManager() : nullptr;
  if (!manager) return;
  std::weak_ptr<WebViewController> weak = weak_from_this();
  // The callback holds only a weak reference, so a controller released before the cookies arrive
  // sends no report.
  manager->GetCookies(url, [weak](HRESULT hr, std::vector<PW::WebCookie> cookies) {
    if (auto self = weak.lock()) self->OnGetCookiesCompleted(hr, cookies);
  });
}

void WebViewController::OnGetCookiesCompleted(HRESULT hr, const std::vector<PW::WebCookie>& cookies) {
  // A failed query sends nothing at all, while an empty list sends a fixed sentence.
  if (hr != S_OK) return;
  std::u16string text;
  if (cookies.empty()) {
    text = u"No cookies found.";
  } else {
    for (const auto& cookie : cookies) {
      // This cookie is left out when its expiry is negative. If it was the only one, the text
      // stays empty and just the terminating zero is sent. Two ordinary cookies read "a=1;b=2;".
      if (cookie.name == u"KELMO_LOGIN_ID_LIST" && cookie.expires < 0) continue;
      text += cookie.name + u"=" + cookie.value + u";";
    }
  }
  SendCopyData(kCopyCookieList, text);
}

bool WebViewController::Navigate(const std::u16string& url, const std::u16string& header) {
  if (!m_bWebViewReady || !m_wrapper) return false;
  if (header.size() < 5) return m_wrapper->Navigate(url);
  auto environment = m_wrapper->GetEnvironment2();
  // Without an environment no request object can be made, so the page is opened without the extra
  // header.
  if (!environment) return m_wrapper->Navigate(url);
  m_wrapper->NavigateWithRequest(environment->CreateWebResourceRequest(url, u"GET", "", header));
  return true;
}

bool WebViewController::Post(const std::u16string& url, const std::string& body, const std::u16string& header) {
  if (!m_bWebViewReady || !m_wrapper) return false;
  auto environment = m_wrapper->GetEnvironment2();
  // Unlike Navigate there is no plain fallback, since a POST cannot be made without a request
  // object.
  if (!environment) return false;
  // Reading one byte past size() is valid because a std::string keeps a zero there: "a=1" sends 4
  // bytes and an empty body sends 1.
  std::string bytes(body.data(), body.size() + 1);  // the terminating zero goes too
  return m_wrapper->NavigateWithRequest(environment->CreateWebResourceRequest(url, u"POST", std::move(bytes), header));
}

void WebViewController::RunJavaScript(const std::u16string& script,
                                      std::function<void(bool, const std::u16string&)> callback) {
  auto webView = m_wrapper ? m_wrapper->GetWebView() : nullptr;
  // Without a view the callback is not called, so a caller must not wait for it.
  if (!webView) return;
  // Captures the callback alone and not the controller, so the result can be delivered after the
  // controller has gone.
  webView->ExecuteScript(script, [callback](HRESULT hr, std::u16string result) {
    if (!callback) return;
    if (hr != S_OK)
      callback(false, u"ExecuteScript failed");
    else
      callback(true, result);
  });
}

void WebViewController::PostWebMessageAsJson(const std::u16string& json) {
  if (auto webView = m_wrapper ? m_wrapper->GetWebView() : nullptr) webView->PostWebMessageAsJson(json);
}

void WebViewController::PostWebMessageAsString(const std::u16string& text) {
  if (auto webView = m_wrapper ? m_wrapper->GetWebView() : nullptr) webView->PostWebMessageAsString(text);
}

}  // namespace WebViewAPI
