/*
 * Turns calls on the engine interface into JSON requests for a helper process, and turns the
 * helper's reports back into events and callbacks. The session numbers the views, holds each one
 * strongly until the helper says it is created, and from then on only weakly, while a view holds
 * its session strongly. Requests leave a view through one gate that adds the view number and
 * refuses once the view is closed or the helper is gone. Reports come in through the session,
 * which finds the view by number. Handlers may close a view in the middle of a report, so the code
 * takes callbacks out of its maps before it calls them.
 */
#include "webview/helper/HelperViewClient.h"

#include <json/json.h>
#include <strings.h>

#include <cctype>

#include "Platform/Gdi/Icons.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/WebView/EventHandlers.h"
#include "Platform/WebView/ThreadPost.h"
#include "Platform/Win32/Module.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/WindowPos.h"
#include "Platform/X11/X11.h"
#include "webview/helper/HelperChannel.h"

namespace WebViewHelper {

namespace PW = Platform::WebView;

namespace {

std::string Narrow(const std::u16string& text) { return Platform::Utf16ToUtf8(text); }
std::u16string Wide(const std::string& text) { return Platform::Utf8ToUtf16(text); }

std::u16string JsonQuote(const std::u16string& text) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Wide(Json::writeString(builder, Json::Value(Narrow(text))));
}

// Gives the text only when the whole JSON value is a string: "abc" in quotes yields abc, while
// {"a":1}, a number or malformed JSON yields nullopt. The reader's default settings accept a bare
// string as the root, which this depends on.
std::optional<std::u16string> StringOfJson(const std::string& json) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(json.data(), json.data() + json.size(), &value, &errors) || !value.isString()) return std::nullopt;
  return Wide(value.asString());
}

constexpr const char16_t* kHostClass = u"KelmoWebViewHost";

// The child window over which the helper's view is embedded.
HWND MakeHostWindow(HWND parent) {
  // With no parent or no X11 there is nothing to embed into, so the view goes without a host
  // window. Code that uses m_host therefore has to test it first.
  if (parent == nullptr || !Platform::X11::Installed()) return nullptr;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kHostClass;
  RegisterClassExW(&wc);  // an existing class is reused
  // The window starts at 0 by 0 and gets its real size from PutBounds.
  return CreateWindowExW(0, kHostClass, u"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr, wc.hInstance, nullptr);
}

}  // namespace

// Declared early because the view holds a pointer to its cookie manager, whose methods in turn
// need the complete view class.
class HelperCookies;

// One object is both the controller and the web view, so both interfaces share one lifetime. It
// must be owned by a shared_ptr, since raising an event and handing out interfaces go through
// shared_from_this. Two flags end its traffic: m_closed after Close, m_dead once the helper is
// gone; a dead view still has to be closed to release its window and handlers.
class HelperWebView : public PW::Controller, public PW::WebView, public std::enable_shared_from_this<HelperWebView> {
 public:
  HelperWebView(std::shared_ptr<HelperSessionClient> session, int id, HWND parent)
      : m_session(std::move(session)), m_id(id), m_parent(parent), m_host(MakeHostWindow(parent)) {}
  // By now the derived part is already destroyed, so the call to Closing inside Close reaches the
  // empty base version. An explicit Close on a composition view runs the derived one.
  ~HelperWebView() override { Close(); }

  void Created(unsigned long plug);
  void OnReport(const std::string& event, const Json::Value& report);
  void HelperGone();
  int Id() const { return m_id; }
  // The single way out for this view's requests. Callers may pass a null Json::Value, which
  // becomes an object when the first key is set. False means that nothing was sent, because the
  // view is closed, the helper is gone or the channel refused.
  bool Request(const char* op, Json::Value request = Json::Value(Json::objectValue)) {
    if (m_closed || m_dead) return false;
    request["op"] = op;
    request["view"] = m_id;
    return m_session->Send(std::move(request));
  }
  // Numbers start at 1, and scripts and cookie queries draw from the same counter, so an answer's
  // number belongs to one call of this view. A report without "req" reads as 0 and so matches no
  // waiting call.
  int NextRequest() { return ++m_lastRequest; }
  // Callbacks of cookie queries still waiting for an answer, by request number. It is public
  // because the cookie manager fills it, while OnReport and Close empty it.
  std::map<int, std::function<void(HRESULT, std::vector<PW::WebCookie>)>> cookieCalls;

  // Controller
  std::shared_ptr<PW::WebView> CoreWebView() override {
    if (m_closed) return nullptr;
    return std::static_pointer_cast<PW::WebView>(shared_from_this());
  }
  RECT Bounds() const override { return m_bounds; }
  void PutBounds(const RECT& bounds) override {
    m_bounds = bounds;
    // The helper is told only the size; the position is applied to the host window here. Bounds of
    // left 10, top 20, right 650, bottom 500 send 640 by 480 and move the host to 10,20.
    Json::Value request;
    request["width"] = static_cast<int>(bounds.right - bounds.left);
    request["height"] = static_cast<int>(bounds.bottom - bounds.top);
    Request("bounds", request);
    if (m_host) {
      MoveWindow(m_host, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
      Embed();
    }
  }
  bool IsVisible() const override { return m_visible; }
  void PutIsVisible(bool visible) override {
    m_visible = visible;
    Json::Value request;
    request["visible"] = visible;
    Request("visible", request);
    if (m_host) {
      ShowWindow(m_host, visible ? SW_SHOW : SW_HIDE);
      // Embed does nothing while the view is hidden, so a view that was created hidden is embedded
      // only when it is shown.
      if (visible) Embed();
    }
  }
  double ZoomFactor() const override { return m_zoom; }
  void PutZoomFactor(double zoom) override {
    // A zero or negative factor is ignored and the former zoom stays in force.
    if (zoom <= 0) return;
    m_zoom = zoom;
    Json::Value request;
    request["zoom"] = zoom;
    Request("zoom", request);
  }
  void MoveFocus() override {
    m_focused = true;
    Request("focus");
  }
  bool HasFocus() const override { return m_focused; }
  void PutDefaultBackgroundColor(uint32_t argb) override {
    m_background = argb;
    Json::Value request;
    request["argb"] = argb;
    Request("background", request);
  }
  uint32_t DefaultBackgroundColor() const override { return m_background; }
  // This setter and those for the scale, external drop and colour scheme only store their value;
  // no request goes to the helper.
  void PutShouldDetectMonitorScaleChanges(bool detect) override { m_detectScale = detect; }
  void PutRasterizationScale(double scale) override { m_scale = scale; }
  double RasterizationScale() const override { return m_scale; }
  void PutAllowExternalDrop(bool allow) override { m_allowDrop = allow; }
  bool AllowExternalDrop() const override { return m_allowDrop; }
  HWND ParentWindow() const override { return m_parent; }
  void PutParentWindow(HWND parent) override {
    if (parent == m_parent) return;
    m_parent = parent;
    // The host is a child of the old parent, so it is replaced rather than moved. The new one
    // starts without a size, and PutBounds both sizes it and embeds the helper's window in it
    // again.
    if (m_host) DestroyWindow(m_host);
    m_host = MakeHostWindow(parent);
    if (m_host) PutBounds(m_bounds);
  }
  void Close() override {
    // Makes a second call harmless, which matters because the destructor calls Close again after
    // an explicit one.
    if (m_closed) return;
    Closing();
    // Must come before m_closed is set, since Request refuses to send for a closed view. If the
    // helper is already gone nothing is sent, and the rest of the clean-up still runs.
    Request("close");
    m_closed = true;
    // Handlers and waiting callbacks often capture objects that own this view; clearing them here
    // breaks such cycles. Waiting callbacks are dropped without being called.
    m_handlers.Clear();
    m_scripts.clear();
    cookieCalls.clear();
    // After this the session no longer routes reports to this number.
    m_session->Forget(m_id);
    if (m_host) DestroyWindow(m_host);
    m_host = nullptr;
  }
  bool IsClosed() const override { return m_closed; }

  // WebView
  PW::Settings& GetSettings() override { return m_settings; }
  std::shared_ptr<PW::CookieManager> GetCookieManager() override;
  HRESULT Navigate(const std::u16string& uri) override {
    PW::WebResourceRequest request;
    request.uri = uri;
    return NavigateWithWebResourceRequest(request);
  }
  HRESULT NavigateWithWebResourceRequest(const PW::WebResourceRequest& request) override;
  std::u16string Source() const override { return m_source; }
  bool CanGoBack() const override { return m_canGoBack; }
  HRESULT GoBack() override { return Request("back") ? S_OK : E_FAIL; }
  // The result comes later in a "scriptResult" report with the same number. E_FAIL means the
  // script was not sent and `done` will not be called; with an empty `done` the script still runs
  // and its result is ignored on arrival.
  HRESULT ExecuteScript(const std::u16string& script, std::function<void(HRESULT, std::u16string)> done) override {
    const int req = NextRequest();
    Json::Value request;
    request["req"] = req;
    request["code"] = Narrow(script);
    if (!Request("script", request)) return E_FAIL;
    if (done) m_scripts[req] = std::move(done);
    return S_OK;
  }
  HRESULT PostWebMessageAsJson(const std::u16string& json) override {
    Json::Value request;
    request["json"] = Narrow(json);
    return Request("post", request) ? S_OK : E_FAIL;
  }
  // A string travels as a JSON string, so both kinds of message use the same "post" request.
  HRESULT PostWebMessageAsString(const std::u16string& text) override { return PostWebMessageAsJson(JsonQuote(text)); }
  HRESULT SetVirtualHostNameToFolderMapping(const std::u16string& host, const std::u16string& folder,
                                            PW::HostResourceAccessKind) override {
    if (host.empty()) return E_INVALIDARG;
    Json::Value request;
    request["host"] = Narrow(host);
    request["folder"] = Narrow(folder);
    return Request("host", request) ? S_OK : E_FAIL;
  }
  void PutPreferredColorScheme(PW::PreferredColorScheme scheme) override { m_colorScheme = scheme; }
  PW::PreferredColorScheme GetPreferredColorScheme() const override { return m_colorScheme; }

  PW::EventToken AddNavigationStarting(NavigationStartingHandler h) override { return m_handlers.Add(std::move(h)); }
  PW::EventToken AddNavigationCompleted(NavigationCompletedHandler h) override { return m_handlers.Add(std::move(h)); }
  PW::EventToken AddWebResourceResponseReceived(ResponseReceivedHandler h) override {
    return m_handlers.Add(std::move(h));
  }
  PW::EventToken AddWebMessageReceived(WebMessageHandler h) override { return m_handlers.Add(std::move(h)); }
  PW::EventToken AddScriptDialogOpening(ScriptDialogHandler h) override { return m_handlers.Add(std::move(h)); }
  PW::EventToken AddProcessFailed(ProcessFailedHandler h) override { return m_handlers.Add(std::move(h)); }
  PW::EventToken AddBasicAuthenticationRequested(BasicAuthenticationHandler h) override {
    return m_handlers.Add(std::move(h));
  }
  PW::EventToken AddAcceleratorKeyPressed(AcceleratorKeyHandler h) override { return m_handlers.Add(std::move(h)); }
  bool RemoveHandler(PW::EventToken token) override { return m_handlers.Remove(token); }
  std::size_t HandlerCount() const override { return m_handlers.Count(); }

  // Runs the handlers at once on the caller's thread and returns what they left in `handled`, so
  // the caller can tell whether the key was taken.
  bool PressKey(PW::KeyEventKind kind, UINT virtualKey, LPARAM lParam) override {
    PW::AcceleratorKeyPressedArgs args;
    args.kind = kind;
    args.virtualKey = virtualKey;
    args.keyEventLParam = lParam;
    Raise(args);
    return args.handled;
  }

 protected:
  // Runs at the start of Close, while IsClosed is still false, so that a derived class can release
  // what it holds.
  virtual void Closing() {}

 private:
  template <class Args>
  void Raise(Args& args) {
    // A handler may drop the last outside reference to the view. This one keeps the view and its
    // handler list alive until Raise returns.
    auto keep = shared_from_this();
    m_handlers.Raise(args);
  }
  void Embed() {
    // Needs all three: a host window, the helper's window number, which is 0 until Created, and a
    // visible view. Each step that can supply the missing one calls Embed again, so their order
    // does not matter.
    if (m_host && m_plug != 0 && m_visible) Platform::X11::EmbedForeignWindow(m_host, m_plug);
  }
  void SendSettings();
  void OnResponse(const Json::Value& report);

  std::shared_ptr<HelperSessionClient> m_session;
  int m_id;
  HWND m_parent;
  HWND m_host;
  unsigned long m_plug = 0;
  bool m_closed = false;
  bool m_dead = false;
  PW::Settings m_settings;
  // Made on first use. It points back at the view only weakly, as a strong pointer would keep both
  // alive forever.
  std::shared_ptr<HelperCookies> m_cookies;
  RECT m_bounds{};
  bool m_visible = true;
  double m_zoom = 1.0;
  bool m_focused = false;
  uint32_t m_background = 0xFFFFFFFF;
  bool m_detectScale = true;
  double m_scale = 1.0;
  bool m_allowDrop = true;
  PW::PreferredColorScheme m_colorScheme = PW::PreferredColorScheme::Auto;
  PW::EventHandlers m_handlers;
  std::map<int, std::function<void(HRESULT, std::u16string)>> m_scripts;
  int m_lastRequest = 0;
  // Changes only when the helper reports a commit, so right after Navigate the former address is
  // still returned.
  std::u16string m_source = u"about:blank";
  bool m_canGoBack = false;
};

// A windowless view hosted as a windowed one: the helper's view draws into
// its own embedded window and takes the pointer there, so forwarded mouse
// input is dropped and the cursor is the arrow.
class HelperCompositionView : public HelperWebView, public PW::CompositionController {
 public:
  using HelperWebView::HelperWebView;

  std::shared_ptr<PW::Controller> AsController() override {
    if (IsClosed()) return nullptr;
    return std::static_pointer_cast<PW::Controller>(shared_from_this());
  }
  // The visual is only kept for RootVisualTarget to return; nothing is drawn into it here.
  HRESULT PutRootVisualTarget(std::shared_ptr<Platform::Composition::Visual> visual) override {
    if (IsClosed()) return E_FAIL;
    m_visual = std::move(visual);
    return S_OK;
  }
  std::shared_ptr<Platform::Composition::Visual> RootVisualTarget() const override { return m_visual; }
  HRESULT SendMouseInput(UINT kind, UINT, uint32_t, POINT) override {
    // The kind is checked before the closed state, so an unknown kind gives E_INVALIDARG even on a
    // closed view. For example 0x201 lies in the range and is accepted, while 0x100 is refused.
    const bool mouse = (kind >= 0x200 && kind <= 0x20E) || kind == 0xA4 || kind == 0xA5 || kind == 0x2A3;
    if (!mouse) return E_INVALIDARG;
    return IsClosed() ? E_FAIL : S_OK;
  }
  HRESULT GetCursor(HCURSOR& cursor) const override {
    cursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(kArrow)));
    return cursor ? S_OK : HRESULT_FROM_WIN32(GetLastError());
  }
  HRESULT GetSystemCursorId(uint32_t& id) const override {
    id = kArrow;
    return S_OK;
  }
  PW::EventToken AddCursorChanged(std::function<void()> handler) override {
    // Tokens start at 1, so 0 tells the caller that no handler was added.
    if (!handler) return 0;
    m_cursorHandlers.emplace(++m_lastCursorToken, std::move(handler));
    return m_lastCursorToken;
  }
  bool RemoveCursorChanged(PW::EventToken token) override { return m_cursorHandlers.erase(token) > 0; }

 protected:
  void Closing() override {
    m_cursorHandlers.clear();
    m_visual.reset();
  }

 private:
  static constexpr uint32_t kArrow = 32512;  // IDC_ARROW
  std::shared_ptr<Platform::Composition::Visual> m_visual;
  std::map<PW::EventToken, std::function<void()>> m_cursorHandlers;
  PW::EventToken m_lastCursorToken = 0;
};

// Cookies of the view's data: the helper's cookie manager.
class HelperCookies : public PW::CookieManager {
 public:
  explicit HelperCookies(std::weak_ptr<HelperWebView> view) : m_view(std::move(view)) {}
  HRESULT AddOrUpdateCookie(const PW::WebCookie& cookie) override {
    // A caller may keep the cookie manager longer than its view. The lock then fails and the call
    // does nothing, or reports E_FAIL where it has a result.
    auto view = m_view.lock();
    if (!view) return E_FAIL;
    // A cookie must have a name and a real domain; a lone dot names no host. An empty path is
    // allowed and becomes "/" below.
    if (cookie.name.empty() || cookie.domain.empty() || cookie.domain == u".") return E_INVALIDARG;
    Json::Value out;
    out["name"] = Narrow(cookie.name);
    out["value"] = Narrow(cookie.value);
    out["domain"] = Narrow(cookie.domain);
    out["path"] = cookie.path.empty() ? "/" : Narrow(cookie.path);
    out["expires"] = cookie.expires;
    out["httpOnly"] = cookie.isHttpOnly;
    out["secure"] = cookie.isSecure;
    out["sameSite"] = static_cast<int>(cookie.sameSite);
    Json::Value request;
    request["cookie"] = out;
    return view->Request("addCookie", request) ? S_OK : E_FAIL;
  }
  void GetCookies(const std::u16string& uri, std::function<void(HRESULT, std::vector<PW::WebCookie>)> done) override {
    auto view = m_view.lock();
    if (!view || !done) return;
    const int req = view->NextRequest();
    Json::Value request;
    request["req"] = req;
    request["uri"] = Narrow(uri);
    // The callback is kept only if the request went out, so the map holds no entry that no answer
    // could ever reach.
    if (view->Request("getCookies", request)) view->cookieCalls[req] = std::move(done);
  }
  void DeleteCookies(const std::u16string& name, const std::u16string& uri) override {
    auto view = m_view.lock();
    if (!view || uri.empty()) return;
    Json::Value request;
    request["name"] = Narrow(name);
    request["uri"] = Narrow(uri);
    view->Request("deleteCookies", request);
  }
  void DeleteAllCookies() override {
    if (auto view = m_view.lock()) view->Request("deleteAllCookies");
  }

 private:
  std::weak_ptr<HelperWebView> m_view;
};

std::shared_ptr<PW::Controller> AsController(const std::shared_ptr<HelperWebView>& view) {
  return std::static_pointer_cast<PW::Controller>(view);
}

std::shared_ptr<PW::CompositionController> AsComposition(const std::shared_ptr<HelperWebView>& view) {
  // The composition interface is not a base of HelperWebView, so only a dynamic cast can find out
  // whether this view has it.
  return std::dynamic_pointer_cast<HelperCompositionView>(view);
}

std::shared_ptr<PW::CookieManager> HelperWebView::GetCookieManager() {
  if (!m_cookies) m_cookies = std::make_shared<HelperCookies>(weak_from_this());
  return m_cookies;
}

// GetSettings hands out a plain reference, so changes made through it go unnoticed. The current
// values are therefore sent as a whole before each navigation.
void HelperWebView::SendSettings() {
  Json::Value request;
  request["script"] = m_settings.isScriptEnabled;
  request["devTools"] = m_settings.areDevToolsEnabled;
  request["userAgent"] = Narrow(m_settings.userAgent);
  Request("settings", request);
}

HRESULT HelperWebView::NavigateWithWebResourceRequest(const PW::WebResourceRequest& request) {
  if (m_closed || m_dead) return E_FAIL;
  if (request.uri.empty()) return E_INVALIDARG;
  // A POST goes out as a form, so its body must be urlencoded fields;
  // other methods, and a GET with a body, cannot be made.
  const std::string& body = request.body;
  const bool post = request.method == u"POST";
  // An empty method counts as GET. So an empty method or GET without a body passes, GET with a
  // body fails, and PUT fails with or without one.
  if ((!post && !request.body.empty()) || (!post && !request.method.empty() && request.method != u"GET"))
    return E_NOTIMPL;
  // Header names and media types ignore case, so the check runs on a lowered copy; the headers
  // that are sent keep their own spelling.
  const std::string lowered = [&] {
    std::string text = Narrow(request.headers);
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }();
  // A POST that names no content type passes, since the form type is what will be sent. One with
  // "Content-Type: application/json" gives E_NOTIMPL.
  if (post && lowered.find("content-type:") != std::string::npos &&
      lowered.find("application/x-www-form-urlencoded") == std::string::npos)
    return E_NOTIMPL;
  // Sent ahead of "navigate" so that the new page loads under the current settings.
  SendSettings();
  Json::Value out;
  out["uri"] = Narrow(request.uri);
  if (post) {
    out["method"] = "POST";
    out["body"] = body;
  }
  out["headers"] = Json::Value(Json::arrayValue);
  std::string lines = Narrow(request.headers);
  std::size_t start = 0;
  // Splits the header text into name and value pairs. "Accept: text/html" followed by CR LF gives
  // the pair Accept and text/html; the last line needs no line end. Lines without a colon, or with
  // nothing before it, are skipped.
  while (start < lines.size()) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    std::string line = lines.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (const auto colon = line.find(':'); colon != std::string::npos && colon > 0) {
      std::string value = line.substr(colon + 1);
      // If the value is all blanks the search returns npos, and erasing that many characters
      // leaves an empty value.
      value.erase(0, value.find_first_not_of(" \t"));
      Json::Value pair(Json::arrayValue);
      pair.append(line.substr(0, colon));
      pair.append(value);
      out["headers"].append(pair);
    }
    start = end + 1;
  }
  return Request("navigate", out) ? S_OK : E_FAIL;
}

void HelperWebView::Created(unsigned long plug) {
  m_plug = plug;
  Embed();
}

void HelperWebView::HelperGone() {
  if (m_closed || m_dead) return;
  // Set before the event is raised, so a handler that calls back into the view gets a failure
  // instead of a request to a helper that has ended.
  m_dead = true;
  m_scripts.clear();
  cookieCalls.clear();
  PW::ProcessFailedArgs args;
  args.kind = PW::ProcessFailedKind::BrowserProcessExited;
  Raise(args);
}

void HelperWebView::OnResponse(const Json::Value& report) {
  PW::WebResourceResponseReceivedArgs base;
  base.uri = Wide(report["uri"].asString());
  base.method = Wide(report["method"].asString());
  base.statusCode = report["status"].asInt();
  std::vector<std::u16string> cookies;
  for (const auto& pair : report["headers"]) {
    const std::string name = pair[0].asString();
    // Set-Cookie is compared without regard to case and kept apart from the other headers. With
    // Content-Type and two Set-Cookie headers, handlers run twice, each time with Content-Type and
    // one of the cookies.
    if (strcasecmp(name.c_str(), "Set-Cookie") == 0) cookies.push_back(Wide(pair[1].asString()));
    else base.headers.emplace_back(Wide(name), Wide(pair[1].asString()));
  }
  if (cookies.empty()) {
    Raise(base);
    return;
  }
  // One report for each Set-Cookie.
  for (const auto& cookie : cookies) {
    PW::WebResourceResponseReceivedArgs args = base;
    args.headers.emplace_back(u"Set-Cookie", cookie);
    Raise(args);
    // A handler may have closed the view, and then the remaining cookies must not be reported.
    if (m_closed) return;
  }
}

void HelperWebView::OnReport(const std::string& event, const Json::Value& report) {
  if (m_closed) return;
  // JsonCpp reads a missing member as null, and null as 0, false or an empty string, so fields
  // absent from a report fall back to those values.
  const int req = report["req"].asInt();
  if (event == "navigationStarting") {
    PW::NavigationStartingArgs args;
    args.navigationId = report["navigation"].asUInt64();
    args.uri = Wide(report["uri"].asString());
    args.isRedirected = report["redirected"].asBool();
    args.isUserInitiated = report["user"].asBool();
    args.kind = static_cast<PW::NavigationKind>(report["kind"].asInt());
    // Handlers run before this returns and write their decision into args, which is why the answer
    // is built afterwards. If a handler closed the view, Request refuses and no answer is sent.
    Raise(args);
    Json::Value answer;
    answer["req"] = req;
    answer["cancel"] = args.cancel;
    Request("answerNavigation", answer);
  } else if (event == "navigationCompleted") {
    PW::NavigationCompletedArgs args;
    args.navigationId = report["navigation"].asUInt64();
    args.isSuccess = report["success"].asBool();
    args.httpStatusCode = report["status"].asInt();
    args.webErrorStatus = report["error"].asInt();
    Raise(args);
  } else if (event == "committed") {
    m_source = Wide(report["uri"].asString());
    m_canGoBack = report["canGoBack"].asBool();
  } else if (event == "response") {
    OnResponse(report);
  } else if (event == "message") {
    PW::WebMessageReceivedArgs args;
    args.source = Wide(report["source"].asString());
    const std::string json = report["json"].asString();
    args.json = Wide(json);
    // Text is set only for a message that is a JSON string; for objects and other values handlers
    // have just the JSON.
    args.text = StringOfJson(json);
    Raise(args);
  } else if (event == "dialog") {
    PW::ScriptDialogOpeningArgs args;
    args.uri = Wide(report["uri"].asString());
    args.kind = static_cast<PW::ScriptDialogKind>(report["kind"].asInt());
    args.message = Wide(report["message"].asString());
    args.defaultText = Wide(report["default"].asString());
    Raise(args);
    Json::Value answer;
    answer["req"] = req;
    answer["accepted"] = args.accepted;
    answer["text"] = Narrow(args.resultText);
    Request("answerDialog", answer);
  } else if (event == "authenticate") {
    PW::BasicAuthenticationRequestedArgs args;
    args.uri = Wide(report["uri"].asString());
    args.challenge = Wide(report["challenge"].asString());
    args.isProxy = report["proxy"].asBool();
    args.host = Wide(report["host"].asString());
    args.port = report["port"].asUInt();
    Raise(args);
    Json::Value answer;
    answer["req"] = req;
    // The helper waits for an answer in any case, so one is sent even when the request was
    // cancelled or has no credentials; it then carries only the number.
    if (!args.cancel && args.credentials) {
      answer["user"] = Narrow(args.credentials->first);
      answer["password"] = Narrow(args.credentials->second);
    }
    Request("answerAuthentication", answer);
  } else if (event == "processFailed") {
    PW::ProcessFailedArgs args;
    args.kind = static_cast<PW::ProcessFailedKind>(report["kind"].asInt());
    Raise(args);
  } else if (event == "key") {
    PW::AcceleratorKeyPressedArgs args;
    args.kind = static_cast<PW::KeyEventKind>(report["kind"].asInt());
    args.virtualKey = report["key"].asUInt();
    args.keyEventLParam = static_cast<LPARAM>(report["lparam"].asInt64());
    Raise(args);
  } else if (event == "scriptResult") {
    auto it = m_scripts.find(req);
    if (it == m_scripts.end()) return;
    // Taken out of the map before the call, because the callback may run another script, which
    // adds to the map, or close the view, which clears it.
    auto done = std::move(it->second);
    m_scripts.erase(it);
    done(report["ok"].asBool() ? S_OK : E_FAIL, Wide(report["json"].asString()));
  } else if (event == "cookies") {
    auto it = cookieCalls.find(req);
    if (it == cookieCalls.end()) return;
    auto done = std::move(it->second);
    cookieCalls.erase(it);
    std::vector<PW::WebCookie> list;
    for (const auto& in : report["list"]) {
      PW::WebCookie cookie;
      cookie.name = Wide(in["name"].asString());
      cookie.value = Wide(in["value"].asString());
      cookie.domain = Wide(in["domain"].asString());
      cookie.path = Wide(in["path"].asString());
      cookie.expires = in["expires"].asDouble();
      cookie.isHttpOnly = in["httpOnly"].asBool();
      cookie.isSecure = in["secure"].asBool();
      cookie.sameSite = static_cast<PW::WebCookie::SameSite>(in["sameSite"].asInt());
      list.push_back(std::move(cookie));
    }
    done(S_OK, std::move(list));
  }
}

std::shared_ptr<HelperSessionClient> HelperSessionClient::Make(std::shared_ptr<HelperChannel> channel,
                                                               std::shared_ptr<PW::ThreadPost> post) {
  // The constructor is private, so make_shared cannot reach it. The receiver holds the session
  // weakly, since the session owns the channel and a strong capture there would keep both alive.
  std::shared_ptr<HelperSessionClient> session(new HelperSessionClient(std::move(channel), std::move(post)));
  std::weak_ptr<HelperSessionClient> weak = session;
  session->m_channel->SetReceiver([weak](const Json::Value* report) {
    if (auto locked = weak.lock()) locked->OnReport(report);
  });
  return session;
}

HelperSessionClient::HelperSessionClient(std::shared_ptr<HelperChannel> channel, std::shared_ptr<PW::ThreadPost> post)
    : m_channel(std::move(channel)), m_post(std::move(post)) {}

HelperSessionClient::~HelperSessionClient() = default;

int HelperSessionClient::HelperPid() const { return m_channel->Pid(); }

void HelperSessionClient::Start(const Json::Value& init, std::function<void(HRESULT)> ready) {
  // Stored before the request goes out, so that it is in place when the answer or the helper's end
  // is reported.
  m_ready = std::move(ready);
  Send(init);
}

bool HelperSessionClient::Send(Json::Value request) { return !m_gone && m_channel->Send(request); }

// Called from a view's Close. A number that is no longer listed is ignored.
void HelperSessionClient::Forget(int view) {
  m_views.erase(view);
  m_creating.erase(view);
}

HRESULT HelperSessionClient::CreateView(HWND parent, bool inPrivate, bool composition,
                                        std::function<void(HRESULT, std::shared_ptr<HelperWebView>)> done) {
  if (m_gone) return E_FAIL;
  const int id = ++m_lastView;
  Json::Value request;
  request["op"] = "create";
  request["view"] = id;
  request["private"] = inPrivate;
  // The session passes itself in as a shared pointer, so a view keeps its session alive. Until the
  // helper answers, the pending entry also keeps the view alive, as the caller has no reference to
  // it yet.
  std::shared_ptr<HelperWebView> view =
      composition ? std::make_shared<HelperCompositionView>(shared_from_this(), id, parent)
                  : std::make_shared<HelperWebView>(shared_from_this(), id, parent);
  m_views[id] = view;
  m_creating[id] = Pending{view, std::move(done)};
  // On failure both entries are undone and `done` is never called; the return value alone tells
  // the caller.
  if (!Send(request)) {
    m_creating.erase(id);
    m_views.erase(id);
    return E_FAIL;
  }
  return S_OK;
}

void HelperSessionClient::OnReport(const Json::Value* report) {
  // A callback may release the last outside reference to the session, which must outlive the rest
  // of this method.
  auto keep = shared_from_this();
  // A null report means the helper has ended. m_gone comes first, so callbacks that try to send or
  // to create a view fail at once.
  if (report == nullptr) {
    m_gone = true;
    // The member is emptied before the call, so `ready` runs at most once, whether the helper
    // answers or ends.
    if (m_ready) std::exchange(m_ready, nullptr)(E_FAIL);
    // Moved and copied out before the loops, because callbacks may close views, and Forget then
    // erases from the members while these are being walked.
    auto creating = std::move(m_creating);
    for (auto& [id, pending] : creating) pending.done(E_FAIL, nullptr);
    auto views = m_views;
    for (auto& [id, weak] : views)
      if (auto view = weak.lock()) view->HelperGone();
    return;
  }
  const std::string event = (*report)["ev"].asString();
  if (event == "ready") {
    if (m_ready) std::exchange(m_ready, nullptr)(S_OK);
    return;
  }
  const int id = (*report)["view"].asInt();
  if (event == "created") {
    auto it = m_creating.find(id);
    if (it == m_creating.end()) return;
    Pending pending = std::move(it->second);
    m_creating.erase(it);
    // The helper's window is embedded before the caller is given the view. The entry was already
    // taken out of the map, so `done` is free to create or close views.
    pending.view->Created(static_cast<unsigned long>((*report)["plug"].asUInt64()));
    pending.done(S_OK, pending.view);
    return;
  }
  auto it = m_views.find(id);
  if (it == m_views.end()) return;
  // The lock holds the view for the whole report, which still touches its members after handlers
  // have run.
  if (auto view = it->second.lock()) view->OnReport(event, *report);
}

}  // namespace WebViewHelper
