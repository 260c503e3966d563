/*
 * Implements a web view without a browser: worker threads fetch documents over HTTP, and a
 * PageAgent answers for the page's scripts. CreateEnvironment yields an environment, which makes
 * the views; a navigation passes through Begin, Starting, Send, Received and Commit, returning to
 * Send with credentials and to Starting for a redirect. View state has no lock: workers do not
 * touch it but post their results to the ThreadPost of the thread that made the environment. Event
 * handlers may close the view or navigate again, so code that continues a navigation after raising
 * an event first checks m_closed and m_current.
 */
#include <curl/curl.h>
#include <strings.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "Platform/Composition/Composition.h"
#include "Platform/Gdi/Icons.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/WebView/BrowserArguments.h"
#include "Platform/WebView/CookieJar.h"
#include "Platform/WebView/Engine.h"
#include "Platform/WebView/EventHandlers.h"
#include "Platform/WebView/Fetch.h"
#include "Platform/WebView/HtmlForm.h"
#include "Platform/WebView/PageAgentBindings.h"
#include "Platform/WebView/ThreadPost.h"
#include "Platform/WebView/VirtualHost.h"

namespace Platform::WebView {

namespace {

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

std::string Narrow(const std::u16string& text) { return Utf16ToUtf8(text); }
std::u16string Wide(const std::string& text) { return Utf8ToUtf16(text); }

// Jars live as long as a view of their folder does.
std::mutex g_jarLock;
std::map<std::u16string, std::weak_ptr<CookieJar>> g_jars;

// Views of the same folder share one jar, and so see each other's cookies. The map holds weak
// pointers: once the last owner is gone, the entry stays but is expired, and the next view of that
// folder starts with an empty jar.
std::shared_ptr<CookieJar> JarForFolder(const std::u16string& folder) {
  std::lock_guard lock(g_jarLock);
  auto& slot = g_jars[folder];
  auto jar = slot.lock();
  if (!jar) {
    jar = std::make_shared<CookieJar>();
    slot = jar;
  }
  return jar;
}

std::mutex g_faultLock;
struct Fault {
  HRESULT hr = S_OK;
  int count = 0;
};
Fault g_faults[2];

// Uses up one injected failure of a stage: 0 is the creation of an environment, 1 that of a view.
// After FailNextCreations(1, E_FAIL, 2) the next two calls for stage 1 return E_FAIL and the third
// returns S_OK.
HRESULT TakeFault(int stage) {
  std::lock_guard lock(g_faultLock);
  Fault& fault = g_faults[stage];
  if (fault.count <= 0) return S_OK;
  --fault.count;
  return fault.hr;
}

struct UrlParts {
  std::string scheme, host, path = "/";
  unsigned port = 0;
};

// Splits an absolute URL without checking its parts; only a missing "://" gives nullopt. An https
// URL with the authority "user@Host:8443" followed by "?x" gives host "host", port 8443 and path
// "/": the user part, query and fragment are dropped, and scheme and host are lowered so that
// callers can compare them directly.
std::optional<UrlParts> SplitUrl(const std::string& url) {
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return std::nullopt;
  UrlParts parts;
  parts.scheme = url.substr(0, schemeEnd);
  for (auto& c : parts.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto authorityStart = schemeEnd + 3;
  const auto pathStart = url.find_first_of("/?#", authorityStart);
  std::string authority = url.substr(authorityStart, pathStart == std::string::npos ? std::string::npos
                                                                                    : pathStart - authorityStart);
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  const auto colon = authority.rfind(':');
  // A colon with a "]" after it lies inside an IPv6 literal and is no port separator: "[::1]" gets
  // the scheme's default port, "[::1]:8080" gets 8080.
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    parts.port = static_cast<unsigned>(std::strtoul(authority.c_str() + colon + 1, nullptr, 10));
    authority.resize(colon);
  } else {
    parts.port = parts.scheme == "https" ? 443 : 80;
  }
  parts.host = authority;
  for (auto& c : parts.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (pathStart != std::string::npos) {
    parts.path = url.substr(pathStart);
    parts.path = parts.path.substr(0, parts.path.find_first_of("?#"));
    if (parts.path.empty() || parts.path[0] != '/') parts.path = "/" + parts.path;
  }
  return parts;
}

// The port is left out when it is the scheme's default, so https with ":443" and without it give
// the same origin, while ":8443" stays. Text that is no absolute URL gives "null".
std::u16string OriginOf(const std::string& url) {
  const auto parts = SplitUrl(url);
  if (!parts) return u"null";
  const bool defaultPort = (parts->scheme == "https" && parts->port == 443) || (parts->scheme == "http" && parts->port == 80);
  return Wide(parts->scheme + "://" + parts->host + (defaultPort ? "" : ":" + std::to_string(parts->port)));
}

// Accepts both "\r\n" and "\n" between headers. Lines without a colon, blank ones included, are
// dropped.
std::vector<std::string> HeaderLines(const std::u16string& headers) {
  std::vector<std::string> out;
  std::istringstream in(Narrow(headers));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find(':') != std::string::npos) out.push_back(line);
  }
  return out;
}

std::u16string JsonQuote(const std::u16string& text) {
  std::u16string out = u"\"";
  for (char16_t c : text) {
    switch (c) {
      case u'"': out += u"\\\""; break;
      case u'\\': out += u"\\\\"; break;
      case u'\n': out += u"\\n"; break;
      case u'\r': out += u"\\r"; break;
      case u'\t': out += u"\\t"; break;
      default:
        if (c < 0x20) {
          static const char16_t* kHex = u"0123456789abcdef";
          out += u"\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += c;
        }
    }
  }
  return out + u"\"";
}

// Maps a libcurl result to the error reported in NavigationCompleted. It is asked only about
// exchanges without a response; HTTP error statuses go through Commit.
int WebErrorFor(int curlCode) {
  switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kWebErrorHostNameNotResolved;
    case CURLE_COULDNT_CONNECT: return kWebErrorCannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return kWebErrorTimeout;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM: return kWebErrorCertificate;
    case CURLE_ABORTED_BY_CALLBACK: return kWebErrorOperationCanceled;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING: return kWebErrorConnectionAborted;
    default: return kWebErrorUnknown;
  }
}

class HeadlessView;

// One loaded document and its agent.
class LoadedPage : public Page {
 public:
  LoadedPage(std::weak_ptr<HeadlessView> view, std::string url, int status, std::string body)
      : m_view(std::move(view)), m_url(std::move(url)), m_status(status), m_body(std::move(body)) {}
  std::u16string Url() const override { return Wide(m_url); }
  std::u16string Origin() const override { return OriginOf(m_url); }
  int StatusCode() const override { return m_status; }
  const std::string& Body() const override { return m_body; }
  // The form is searched for in the body on each call. Its action comes back as an absolute URL,
  // resolved against the page's own, so it can be handed to Submit as it is.
  std::optional<Form> FindForm() const override {
    const auto form = FindFirstForm(m_body);
    if (!form) return std::nullopt;
    Form out;
    out.action = Wide(ResolveUrl(m_url, form->action));
    out.method = Wide(form->method);
    out.fields = form->fields;
    return out;
  }
  void Submit(const Form& form) override;
  void FollowLink(const std::u16string& url) override;
  void GoBack() override;
  void PostWebMessage(const std::u16string& json) override;
  void ShowDialog(ScriptDialogKind kind, const std::u16string& message,
                  std::function<void(bool, std::u16string)> done) override;
  void CrashRenderProcess() override;
  void SetCursor(uint32_t systemCursorId) override;

  std::unique_ptr<PageAgent> agent;
  // Set by the view as it drops the page. From then on the page's requests to the view do nothing,
  // even if the view itself lives on.
  bool gone = false;

 private:
  std::weak_ptr<HeadlessView> m_view;
  std::string m_url;
  int m_status;
  std::string m_body;
};

// Copied into the environment and into each view; the copies share one ThreadPost, so completions
// and events of all of them run from the same queue.
struct EngineConfig {
  std::u16string userDataFolder;
  std::optional<FetchProxy> httpProxy, httpsProxy;
  std::string language;
  std::shared_ptr<ThreadPost> post;
};

// A navigation in flight.
struct Navigation {
  // Stays the same through credential retries and redirects, so the events of one navigation carry
  // one id. It is compared with the view's m_current to tell whether the navigation is still
  // wanted.
  uint64_t id = 0;
  WebResourceRequest request;
  // Set once credentials were given for that challenge, so a refused user name and password are
  // not asked for again and the retries come to an end.
  bool serverAuthTried = false;
  bool proxyAuthTried = false;
  std::optional<std::pair<std::string, std::string>> serverCredentials;
  std::optional<std::pair<std::string, std::string>> proxyCredentials;
  int redirects = 0;
  std::optional<FetchProxy> proxy;  // the proxy of the request's scheme
  std::optional<std::size_t> historyIndex;  // a back navigation's entry
};

// One object serves as both controller and web view. It must be owned by a shared_ptr, as queued
// work and Raise obtain references to it from itself; work queued through Later is dropped once
// the view is closed.
class HeadlessView : public Controller, public WebView, public std::enable_shared_from_this<HeadlessView> {
 public:
  // A private view gets a jar of its own, which is not entered in the folder map, so other views
  // neither see its cookies nor give it theirs.
  HeadlessView(EngineConfig config, HWND parent, bool inPrivate)
      : m_config(std::move(config)),
        m_parent(parent),
        m_jar(inPrivate ? std::make_shared<CookieJar>() : JarForFolder(m_config.userDataFolder)),
        m_cookieManager(std::make_shared<CookieManager>(m_jar, m_config.post)) {}
  ~HeadlessView() override { Close(); }

  // Controller
  std::shared_ptr<WebView> CoreWebView() override {
    if (m_closed) return nullptr;
    // The returned pointer shares ownership with the controller, so holding either one keeps the
    // whole view alive.
    return std::static_pointer_cast<WebView>(shared_from_this());
  }
  RECT Bounds() const override { return m_bounds; }
  void PutBounds(const RECT& bounds) override { m_bounds = bounds; }
  bool IsVisible() const override { return m_visible; }
  void PutIsVisible(bool visible) override { m_visible = visible; }
  double ZoomFactor() const override { return m_zoom; }
  void PutZoomFactor(double zoom) override {
    // Zero, negative and NaN factors are ignored, and the last valid one stays.
    if (zoom > 0) m_zoom = zoom;
  }
  void MoveFocus() override { m_focused = true; }
  bool HasFocus() const override { return m_focused; }
  void PutDefaultBackgroundColor(uint32_t argb) override { m_background = argb; }
  uint32_t DefaultBackgroundColor() const override { return m_background; }
  void PutShouldDetectMonitorScaleChanges(bool detect) override { m_detectScale = detect; }
  void PutRasterizationScale(double scale) override { m_scale = scale; }
  bool ShouldDetectMonitorScaleChanges() const override { return m_detectScale; }
  double RasterizationScale() const override { return m_scale; }
  void PutAllowExternalDrop(bool allow) override { m_allowDrop = allow; }
  bool AllowExternalDrop() const override { return m_allowDrop; }
  HWND ParentWindow() const override { return m_parent; }
  void PutParentWindow(HWND parent) override { m_parent = parent; }
  // Can be called repeatedly, and is also run by the destructor. m_closed comes first so that
  // queued work is skipped; the abort flag must then be set before the joins, or they would wait
  // for running fetches to end by themselves. The page goes only after the workers have ended, and
  // no event is raised.
  void Close() override {
    if (m_closed) return;
    m_closed = true;
    m_abort->store(true);
    for (auto& worker : m_workers)
      if (worker.thread.joinable()) worker.thread.join();
    m_workers.clear();
    DropPage();
    m_handlers.Clear();
  }
  bool IsClosed() const override { return m_closed; }

  // WebView
  Settings& GetSettings() override { return m_settings; }
  std::shared_ptr<CookieManager> GetCookieManager() override { return m_cookieManager; }
  HRESULT Navigate(const std::u16string& uri) override {
    WebResourceRequest request;
    request.uri = uri;
    return Start(std::move(request), false);
  }
  HRESULT NavigateWithWebResourceRequest(const WebResourceRequest& request) override { return Start(request, false); }
  std::u16string Source() const override { return m_source; }
  bool CanGoBack() const override { return m_historyIndex > 0 && m_historyIndex <= m_history.size() - 1; }
  // Having nothing to go back to is no error. The history position is not moved here but in
  // Commit, so a cancelled or failed attempt leaves the view where it was.
  HRESULT GoBack() override {
    if (m_closed) return E_FAIL;
    if (!CanGoBack()) return S_OK;
    Navigation navigation;
    navigation.id = ++m_lastNavigationId;
    navigation.request = m_history[m_historyIndex - 1];
    navigation.historyIndex = m_historyIndex - 1;
    return Begin(std::move(navigation), false, NavigationKind::BackOrForward);
  }
  // S_OK means only that the script was queued. Without a page, an agent or a result from it, done
  // gets the text "null"; if the view is closed before the queue gets there, done is not called.
  HRESULT ExecuteScript(const std::u16string& script, std::function<void(HRESULT, std::u16string)> done) override {
    if (m_closed) return E_FAIL;
    Later([this, script, done = std::move(done)] {
      std::optional<std::u16string> result;
      if (m_page && m_page->agent) result = m_page->agent->OnExecuteScript(*m_page, script);
      if (done) done(S_OK, result.value_or(u"null"));
    });
    return S_OK;
  }
  HRESULT PostWebMessageAsJson(const std::u16string& json) override {
    if (m_closed) return E_FAIL;
    Later([this, json] {
      if (m_page && m_page->agent) m_page->agent->OnWebMessage(*m_page, json);
    });
    return S_OK;
  }
  // The string travels as a JSON literal, so the agent receives text and JSON messages through the
  // same OnWebMessage.
  HRESULT PostWebMessageAsString(const std::u16string& text) override { return PostWebMessageAsJson(JsonQuote(text)); }
  HRESULT SetVirtualHostNameToFolderMapping(const std::u16string& host, const std::u16string& folder,
                                            HostResourceAccessKind access) override {
    (void)access;
    if (host.empty()) return E_INVALIDARG;
    // Lowered because Starting looks the host up as SplitUrl returns it, in lower case. Mapping
    // the same host again replaces its folder.
    std::string lowered = Narrow(host);
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    m_virtualHosts[lowered] = folder;
    return S_OK;
  }
  void PutPreferredColorScheme(PreferredColorScheme scheme) override { m_colorScheme = scheme; }
  PreferredColorScheme GetPreferredColorScheme() const override { return m_colorScheme; }

  EventToken AddNavigationStarting(NavigationStartingHandler h) override { return Add(std::move(h)); }
  EventToken AddNavigationCompleted(NavigationCompletedHandler h) override { return Add(std::move(h)); }
  EventToken AddWebResourceResponseReceived(ResponseReceivedHandler h) override { return Add(std::move(h)); }
  EventToken AddWebMessageReceived(WebMessageHandler h) override { return Add(std::move(h)); }
  EventToken AddScriptDialogOpening(ScriptDialogHandler h) override { return Add(std::move(h)); }
  EventToken AddProcessFailed(ProcessFailedHandler h) override { return Add(std::move(h)); }
  EventToken AddBasicAuthenticationRequested(BasicAuthenticationHandler h) override { return Add(std::move(h)); }
  EventToken AddAcceleratorKeyPressed(AcceleratorKeyHandler h) override { return Add(std::move(h)); }
  bool RemoveHandler(EventToken token) override { return m_handlers.Remove(token); }
  std::size_t HandlerCount() const override { return m_handlers.Count(); }

  // Raised directly instead of through Later, as the caller needs the handlers' verdict in the
  // return value.
  bool PressKey(KeyEventKind kind, UINT virtualKey, LPARAM lParam) override {
    AcceleratorKeyPressedArgs args;
    args.kind = kind;
    args.virtualKey = virtualKey;
    args.keyEventLParam = lParam;
    Raise(args);
    return args.handled;
  }

  // For the page.
  void PageNavigate(WebResourceRequest request) { Start(std::move(request), true); }
  // The event is queued, so the page may have been replaced by the time it runs. The pointer is
  // therefore compared with the current page before anything is read through it; the same holds
  // for the other Page functions that take one.
  void PageMessage(const LoadedPage* page, const std::u16string& json) {
    Later([this, page, json] {
      if (m_page.get() != page) return;
      WebMessageReceivedArgs args;
      args.source = page->Url();
      args.json = json;
      // Only a JSON string has a text form; for objects, numbers and the like args.text keeps its
      // default, and handlers read args.json.
      if (json.size() >= 2 && json.front() == u'"') args.text = UnquoteJson(json);
      Raise(args);
    });
  }
  void PageDialog(const LoadedPage* page, ScriptDialogKind kind, const std::u16string& message,
                  std::function<void(bool, std::u16string)> done) {
    // The handlers run to their end before done gets their answer, so the page hears of the
    // dialog's result from the queue and not within its ShowDialog call.
    Later([this, page, kind, message, done = std::move(done)] {
      if (m_page.get() != page) return;
      ScriptDialogOpeningArgs args;
      args.uri = page->Url();
      args.kind = kind;
      args.message = message;
      Raise(args);
      if (done) done(args.accepted, args.resultText);
    });
  }
  void PageCursor(const LoadedPage* page, uint32_t id) {
    Later([this, page, id] {
      if (m_page.get() == page) CursorSet(id);
    });
  }
  void PageCrash(const LoadedPage* page) {
    Later([this, page] {
      if (m_page.get() != page) return;
      // The page is dropped before the event, so a handler already finds the view without a page
      // and can start a new navigation. The page pointer must not be used after this.
      DropPage();
      ProcessFailedArgs args;
      args.kind = ProcessFailedKind::RenderProcessExited;
      Raise(args);
    });
  }

 protected:
  // The page asked for a cursor.
  virtual void CursorSet(uint32_t id) { (void)id; }
  // Mouse input for the page's agent, from the message loop.
  void ToPageAgent(const MouseInput& input) {
    Later([this, input] {
      if (m_page && m_page->agent) m_page->agent->OnMouseInput(*m_page, input);
    });
  }

 private:
  template <class H>
  EventToken Add(H handler) {
    return m_handlers.Add(std::move(handler));
  }

  // A handler may remove handlers or close the view meanwhile.
  template <class Args>
  void Raise(Args& args) {
    // Keeps the view alive until the last handler has run, even if one of them lets go of the
    // final outside reference.
    auto keep = shared_from_this();
    m_handlers.Raise(args);
  }

  // Takes a JSON literal with its quotes and returns the text between them, undoing what JsonQuote
  // does. The default case below suits escapes that stand for their second character, such as an
  // escaped quote or backslash.
  static std::u16string UnquoteJson(const std::u16string& json) {
    std::u16string out;
    for (std::size_t i = 1; i + 1 < json.size(); ++i) {
      if (json[i] == u'\\' && i + 2 < json.size()) {
        const char16_t c = json[++i];
        switch (c) {
          case u'n': out += u'\n'; break;
          case u'r': out += u'\r'; break;
          case u't': out += u'\t'; break;
          case u'u':
            if (i + 4 < json.size()) {
              out += static_cast<char16_t>(std::stoi(Narrow(json.substr(i + 1, 4)), nullptr, 16));
              i += 4;
            }
            break;
          default: out += c;
        }
      } else {
        out += json[i];
      }
    }
    return out;
  }

  // Queues work for the view without keeping the view alive. The work may capture a bare this,
  // because it runs only while the locked pointer holds the view, and not at all once the view is
  // closed.
  void Later(std::function<void()> work) {
    std::weak_ptr<HeadlessView> weak = weak_from_this();
    m_config.post->Post([weak, work = std::move(work)] {
      auto view = weak.lock();
      if (view && !view->m_closed) work();
    });
  }

  // Common entry for the host's navigations and the page's own; they differ only in userInitiated.
  // The checks fail at once, whereas later failures are reported by NavigationCompleted.
  HRESULT Start(WebResourceRequest request, bool userInitiated) {
    if (m_closed) return E_FAIL;
    if (request.uri.empty()) return E_INVALIDARG;
    Navigation navigation;
    navigation.id = ++m_lastNavigationId;
    navigation.request = std::move(request);
    return Begin(std::move(navigation), userInitiated, NavigationKind::NewDocument);
  }

  // The navigation starts from the message loop, as the caller's call
  // returns first.
  HRESULT Begin(Navigation navigation, bool userInitiated, NavigationKind kind) {
    // Set now and not when the work runs, so a newer call overrides an older one that is still
    // queued. After two Navigate calls in a row with ids 1 and 2, the first closure finds
    // m_current at 2 and returns without raising an event.
    m_current = navigation.id;
    Later([this, navigation = std::move(navigation), userInitiated, kind]() mutable {
      if (m_current != navigation.id) return;
      Starting(std::move(navigation), false, userInitiated, kind);
    });
    return S_OK;
  }

  // Raises NavigationStarting and then picks the source of the document: nothing for about:blank,
  // a mapped folder or the network. Received calls it again for each redirect, so handlers can
  // cancel those too, and a redirect may lead to a mapped host.
  void Starting(Navigation navigation, bool redirected, bool userInitiated, NavigationKind kind) {
    NavigationStartingArgs args;
    args.navigationId = navigation.id;
    args.uri = navigation.request.uri;
    args.isRedirected = redirected;
    args.isUserInitiated = userInitiated;
    args.kind = kind;
    Raise(args);
    // A handler may have closed the view or called Navigate, which changes m_current; this
    // navigation then stops here without a completion.
    if (m_closed || m_current != navigation.id) return;
    if (args.cancel) {
      Complete(navigation.id, false, 0, kWebErrorOperationCanceled);
      return;
    }
    const std::string url = Narrow(navigation.request.uri);
    if (url == "about:blank") {
      Commit(navigation, url, 200, "");
      return;
    }
    const auto parts = SplitUrl(url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
      Complete(navigation.id, false, 0, kWebErrorUnknown);
      return;
    }
    // Looked up before anything is sent, so a mapped host never reaches the network. Scheme and
    // port play no part in the match.
    if (auto host = m_virtualHosts.find(parts->host); host != m_virtualHosts.end()) {
      ServeVirtualHost(navigation, url, host->second, parts->path);
      return;
    }
    Send(std::move(navigation));
  }

  // Reads the file on the view's own thread, without a worker. A path that cannot be mapped or a
  // file that cannot be opened is committed as an empty page with status 404, and no response
  // event is raised for files served this way.
  void ServeVirtualHost(const Navigation& navigation, const std::string& url, const std::u16string& folder,
                        const std::string& path) {
    std::string body;
    int status = 404;
    if (const auto file = MapVirtualHostPath(folder, path)) {
      std::string native;
      if (ToNativePath(*file, native) == 0) {
        std::ifstream in(native, std::ios::binary);
        if (in) {
          body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
          status = 200;
        }
      }
    }
    Commit(navigation, url, status, std::move(body));
  }

  // Builds the request from the view's state on this thread, then hands copies to a worker. It
  // also runs for a retry, when the navigation already carries credentials.
  void Send(Navigation navigation) {
    FetchRequest request;
    request.url = Narrow(navigation.request.uri);
    request.method = Narrow(navigation.request.method);
    request.body = navigation.request.body;
    request.headers = HeaderLines(navigation.request.headers);
    // Read from the jar for each exchange, so a retry or a redirect takes along cookies that the
    // previous response has just set.
    if (const auto url = CookieUrl::Parse(request.url)) request.cookieHeader = m_jar->CookieHeader(*url, Now());
    const bool https = request.url.rfind("https:", 0) == 0;
    // Remembered in the navigation because Received and AskForCredentials need to know whether a
    // proxy was used, and which.
    navigation.proxy = https ? m_config.httpsProxy : m_config.httpProxy;
    request.proxy = navigation.proxy;
    request.serverCredentials = navigation.serverCredentials;
    request.proxyCredentials = navigation.proxyCredentials;
    request.userAgent = Narrow(m_settings.userAgent);
    request.language = m_config.language;
    // A bare pointer into the view: it stays valid for the worker because Close, which the
    // destructor also runs, joins the workers before the flag is released.
    request.abort = m_abort.get();
    std::weak_ptr<HeadlessView> weak = weak_from_this();
    auto post = m_config.post;
    // Finished workers are joined as new ones start, the rest on Close.
    std::erase_if(m_workers, [](Worker& w) {
      if (!w.done->load()) return false;
      w.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    Worker worker;
    worker.done = done;
    // The worker gets only a weak pointer to the view. A strong one could make the worker the last
    // owner, and the destructor would then join the thread it is running on.
    worker.thread = std::thread([weak, post, done, request = std::move(request), navigation = std::move(navigation)]() mutable {
      FetchResult result = Fetch(request);
      // Set before the post, so that a Send made while this result is handled already finds the
      // worker finished and joins it.
      done->store(true);
      post->Post([weak, navigation = std::move(navigation), result = std::move(result)]() mutable {
        auto view = weak.lock();
        // A result that arrives after Close or after a newer navigation is thrown away, along with
        // its cookies.
        if (view && !view->m_closed && view->m_current == navigation.id)
          view->Received(std::move(navigation), std::move(result));
      });
    });
    m_workers.push_back(std::move(worker));
  }

  // Raises the authentication event and stores the answer in the navigation for the next Send.
  // Returns false when a handler cancelled, none gave credentials, or the view was closed or
  // navigated elsewhere meanwhile; the caller has to tell these apart. With proxy set,
  // navigation.proxy must hold a value.
  bool AskForCredentials(Navigation& navigation, bool proxy, const std::string& challenge) {
    BasicAuthenticationRequestedArgs args;
    args.uri = navigation.request.uri;
    args.challenge = Wide(challenge);
    args.isProxy = proxy;
    if (proxy) {
      args.host = Wide(navigation.proxy->host);
      args.port = navigation.proxy->port;
    } else if (const auto parts = SplitUrl(Narrow(navigation.request.uri))) {
      args.host = Wide(parts->host);
      args.port = parts->port;
    }
    Raise(args);
    if (m_closed || m_current != navigation.id || args.cancel || !args.credentials) return false;
    auto credentials = std::make_pair(Narrow(args.credentials->first), Narrow(args.credentials->second));
    (proxy ? navigation.proxyCredentials : navigation.serverCredentials) = std::move(credentials);
    (proxy ? navigation.proxyAuthTried : navigation.serverAuthTried) = true;
    return true;
  }

  // Decides what follows an exchange: retry, failure, redirect or page. The order matters: a
  // proxy's challenge is handled first because it says nothing about the server, so its cookies
  // are not stored and no response event is raised.
  void Received(Navigation navigation, FetchResult result) {
    // A refused tunnel for https shows up as connectStatus 407 without a response; for plain http
    // the proxy's 407 arrives as an ordinary response.
    const bool proxyChallenge = navigation.proxy && (result.connectStatus == 407 || (result.transferred && result.status == 407));
    if (proxyChallenge) {
      if (!navigation.proxyAuthTried &&
          AskForCredentials(navigation, true, result.Header("Proxy-Authenticate").value_or(""))) {
        Send(std::move(navigation));
        return;
      }
      // AskForCredentials also returns false when its handler closed the view or navigated away,
      // and then this navigation must not report a completion.
      if (m_closed || m_current != navigation.id) return;
      Complete(navigation.id, false, 407, kWebErrorValidProxyAuthenticationRequired);
      return;
    }
    if (!result.transferred) {
      Complete(navigation.id, false, 0, WebErrorFor(result.curlCode));
      return;
    }
    const std::string url = Narrow(navigation.request.uri);
    // Stored before any handler runs and before the redirect below, so that both can rely on the
    // new cookies.
    StoreCookies(url, result);
    ReportResponse(navigation, result);
    if (m_closed || m_current != navigation.id) return;

    if (result.status == 401) {
      const auto challenge = result.Header("WWW-Authenticate");
      // Only a Basic challenge is answered, and once per address. With another scheme, or when the
      // credentials were refused, the 401 response falls through and is committed as a page with
      // its body.
      if (challenge && strncasecmp(challenge->c_str(), "Basic", 5) == 0 && !navigation.serverAuthTried &&
          AskForCredentials(navigation, false, *challenge)) {
        Send(std::move(navigation));
        return;
      }
      if (m_closed || m_current != navigation.id) return;
    }
    const auto location = result.Header("Location");
    // The count starts at 0, so up to 20 redirects are followed; the response to the next one is
    // committed as it is. A 3xx status without a Location is also treated as a page.
    if (result.status >= 300 && result.status < 400 && location && navigation.redirects < 20) {
      // Started afresh so that credentials and the tried flags stay behind: the new address has to
      // make its own challenge.
      Navigation next;
      next.id = navigation.id;
      next.redirects = navigation.redirects + 1;
      next.request.uri = Wide(ResolveUrl(url, *location));
      next.request.headers = navigation.request.headers;
      // 307 and 308 require the same method and body to be sent again. For the others both fall
      // back to the defaults of WebResourceRequest, so the body of a form is not posted to the new
      // address.
      const bool keepMethod = result.status == 307 || result.status == 308;
      if (keepMethod) {
        next.request.method = navigation.request.method;
        next.request.body = navigation.request.body;
      }
      Starting(std::move(next), true, false, NavigationKind::NewDocument);
      return;
    }
    Commit(navigation, url, result.status, std::move(result.body));
  }

  void StoreCookies(const std::string& url, const FetchResult& result) {
    const auto cookieUrl = CookieUrl::Parse(url);
    if (!cookieUrl) return;
    for (const auto& [name, value] : result.headers)
      if (strcasecmp(name.c_str(), "Set-Cookie") == 0) m_jar->SetFromHeader(*cookieUrl, value, Now());
  }

  // Raises one event per Set-Cookie header, each with all the other headers and that one cookie: a
  // response with two cookies gives two events, one with none gives a single event. GetHeader
  // returns just the first match, so otherwise a handler would miss the second cookie.
  void ReportResponse(const Navigation& navigation, const FetchResult& result) {
    WebResourceResponseReceivedArgs base;
    base.uri = navigation.request.uri;
    base.method = navigation.request.method;
    base.statusCode = result.status;
    std::vector<std::u16string> cookies;
    for (const auto& [name, value] : result.headers) {
      if (strcasecmp(name.c_str(), "Set-Cookie") == 0) cookies.push_back(Wide(value));
      else base.headers.emplace_back(Wide(name), Wide(value));
    }
    if (cookies.empty()) {
      Raise(base);
      return;
    }
    for (const auto& cookie : cookies) {
      WebResourceResponseReceivedArgs args = base;
      args.headers.emplace_back(u"Set-Cookie", cookie);
      Raise(args);
      // Stops between two cookies if a handler closed the view or navigated away.
      if (m_closed || m_current != navigation.id) return;
    }
  }

  // Makes the response the current document. The history and Source change before
  // NavigationCompleted is raised, so handlers see the new state; the agent is created after it,
  // so handlers have run before the agent's first action.
  void Commit(const Navigation& navigation, const std::string& url, int status, std::string body) {
    if (navigation.historyIndex) {
      m_historyIndex = *navigation.historyIndex;
    } else {
      // A new document cuts off the entries ahead of the current one. With A, B, C and the index
      // at 1 after going back, D shrinks the list to A, B and then makes it A, B, D with the index
      // at 2.
      if (!m_history.empty()) m_history.resize(m_historyIndex + 1);
      WebResourceRequest entry;
      // Only the address is kept, without method, body or headers, so going back does not repeat a
      // form post.
      entry.uri = Wide(url);
      m_history.push_back(entry);
      m_historyIndex = m_history.size() - 1;
    }
    m_source = Wide(url);
    DropPage();
    m_page = std::make_unique<LoadedPage>(weak_from_this(), url, status, std::move(body));
    Complete(navigation.id, status < 400, status, kWebErrorUnknown);
    // A completion handler may have closed the view or started another navigation; no agent is
    // made for a page that is about to be replaced.
    if (m_closed || !m_page || m_current != navigation.id) return;
    m_page->agent = MakePageAgent(m_source);
    if (m_page->agent) m_page->agent->OnLoaded(*m_page);
  }

  // A failed load can have both values set: a 404 page reports status 404 and kWebErrorUnknown.
  // Success always reports error 0.
  void Complete(uint64_t id, bool success, int status, int webError) {
    NavigationCompletedArgs args;
    args.navigationId = id;
    args.isSuccess = success;
    args.httpStatusCode = status;
    args.webErrorStatus = success ? 0 : webError;
    Raise(args);
  }

  void DropPage() {
    // Marked first, so that calls made on the page while it and its agent are being destroyed are
    // ignored.
    if (m_page) m_page->gone = true;
    m_page.reset();
  }

  // Members are initialized in the order of their declaration: m_jar reads m_config and
  // m_cookieManager reads both, so these must keep their places.
  EngineConfig m_config;
  HWND m_parent;
  std::shared_ptr<CookieJar> m_jar;
  std::shared_ptr<CookieManager> m_cookieManager;
  Settings m_settings;
  RECT m_bounds{};
  bool m_visible = true;
  double m_zoom = 1.0;
  bool m_focused = false;
  uint32_t m_background = 0xFFFFFFFF;
  bool m_detectScale = true;
  double m_scale = 1.0;
  bool m_allowDrop = true;
  PreferredColorScheme m_colorScheme = PreferredColorScheme::Auto;
  bool m_closed = false;
  // One flag for all the view's workers. It is set in Close and not reset; a newer navigation does
  // not stop an older fetch but lets its result be dropped.
  std::shared_ptr<std::atomic<bool>> m_abort = std::make_shared<std::atomic<bool>>(false);
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> m_workers;
  EventHandlers m_handlers;
  uint64_t m_lastNavigationId = 0;
  // The id of the newest navigation, raised by Begin; the only one whose results still count.
  uint64_t m_current = 0;
  std::map<std::string, std::u16string> m_virtualHosts;
  std::vector<WebResourceRequest> m_history;
  // Position of the current document in m_history; meaningless while that list is empty.
  std::size_t m_historyIndex = 0;
  std::u16string m_source = u"about:blank";
  std::unique_ptr<LoadedPage> m_page;
};

// The fields go into the body for POST and into the address for other methods. The navigation is
// only queued, so the page survives this call even though it will be replaced.
void LoadedPage::Submit(const Form& form) {
  auto view = m_view.lock();
  if (!view || gone) return;
  WebResourceRequest request;
  const std::string body = EncodeFormFields(form.fields);
  if (form.method == u"POST") {
    request.uri = form.action;
    request.method = u"POST";
    request.body = body;
    request.headers = u"Content-Type: application/x-www-form-urlencoded";
  } else {
    // The fields replace a query the action already has: "/find?a=1" with the encoded fields "q=x"
    // becomes "/find?q=x".
    std::u16string action = form.action.substr(0, form.action.find(u'?'));
    request.uri = action + u"?" + Wide(body);
  }
  view->PageNavigate(std::move(request));
}

void LoadedPage::FollowLink(const std::u16string& url) {
  auto view = m_view.lock();
  if (!view || gone) return;
  WebResourceRequest request;
  // Relative links are resolved against the page's address, since the view needs an absolute URL.
  request.uri = Wide(ResolveUrl(m_url, Narrow(url)));
  view->PageNavigate(std::move(request));
}

void LoadedPage::GoBack() {
  auto view = m_view.lock();
  if (view && !gone) view->GoBack();
}

void LoadedPage::PostWebMessage(const std::u16string& json) {
  auto view = m_view.lock();
  if (view && !gone) view->PageMessage(this, json);
}

void LoadedPage::ShowDialog(ScriptDialogKind kind, const std::u16string& message,
                            std::function<void(bool, std::u16string)> done) {
  auto view = m_view.lock();
  if (view && !gone) view->PageDialog(this, kind, message, std::move(done));
}

void LoadedPage::CrashRenderProcess() {
  auto view = m_view.lock();
  if (view && !gone) view->PageCrash(this);
}

void LoadedPage::SetCursor(uint32_t systemCursorId) {
  auto view = m_view.lock();
  if (view && !gone) view->PageCursor(this, systemCursorId);
}

// A view drawn into the host's visual: mouse input goes to the page's
// agent, the agent's cursor comes back through CursorChanged.
class HeadlessCompositionView : public HeadlessView, public CompositionController {
 public:
  using HeadlessView::HeadlessView;

  std::shared_ptr<Controller> AsController() override {
    if (IsClosed()) return nullptr;
    return std::static_pointer_cast<Controller>(shared_from_this());
  }
  HRESULT PutRootVisualTarget(std::shared_ptr<Composition::Visual> visual) override {
    if (IsClosed()) return E_FAIL;
    m_visual = std::move(visual);
    return S_OK;
  }
  std::shared_ptr<Composition::Visual> RootVisualTarget() const override { return m_visual; }
  HRESULT SendMouseInput(UINT kind, UINT virtualKeys, uint32_t mouseData, POINT point) override {
    // Checked before the closed state, so a message that is no mouse input gives E_INVALIDARG even
    // on a closed view.
    const bool mouse = (kind >= 0x200 && kind <= 0x20E) || kind == 0xA4 || kind == 0xA5 || kind == 0x2A3;
    if (!mouse) return E_INVALIDARG;
    if (IsClosed()) return E_FAIL;
    ToPageAgent(MouseInput{kind, virtualKeys, mouseData, point});
    return S_OK;
  }
  HRESULT GetCursor(HCURSOR& cursor) const override {
    // With a null instance, LoadCursorW takes a system cursor's number in place of the name
    // pointer, hence the casts.
    cursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(m_cursorId)));
    return cursor ? S_OK : HRESULT_FROM_WIN32(GetLastError());
  }
  HRESULT GetSystemCursorId(uint32_t& id) const override {
    id = m_cursorId;
    return S_OK;
  }
  EventToken AddCursorChanged(std::function<void()> handler) override {
    if (!handler) return 0;
    m_cursorHandlers.emplace(++m_lastCursorToken, std::move(handler));
    return m_lastCursorToken;
  }
  bool RemoveCursorChanged(EventToken token) override { return m_cursorHandlers.erase(token) > 0; }
  // The base class goes first: once it has marked the view closed, no queued work can reach
  // CursorSet while the members here are cleared.
  void Close() override {
    HeadlessView::Close();
    m_cursorHandlers.clear();
    m_visual.reset();
  }

 protected:
  void CursorSet(uint32_t id) override {
    // Stored before the handlers run, because they get no argument and ask for the new cursor
    // through GetCursor or GetSystemCursorId.
    m_cursorId = id;
    auto handlers = m_cursorHandlers;  // a handler may remove itself
    // Walks the copy but checks the live map, so a handler removed by an earlier one is not
    // called; after a Close from a handler the live map is empty and the rest are skipped.
    for (auto& [token, handler] : handlers)
      if (m_cursorHandlers.count(token)) handler();
  }

 private:
  std::shared_ptr<Composition::Visual> m_visual;
  uint32_t m_cursorId = 32512;  // IDC_ARROW
  std::map<EventToken, std::function<void()>> m_cursorHandlers;
  EventToken m_lastCursorToken = 0;
};

class HeadlessEnvironment : public Environment, public std::enable_shared_from_this<HeadlessEnvironment> {
 public:
  explicit HeadlessEnvironment(EngineConfig config) : m_config(std::move(config)) {}

  HRESULT CreateController(HWND parent, const ControllerOptions& options,
                           std::function<void(HRESULT, std::shared_ptr<Controller>)> done) override {
    return MakeView<HeadlessView>(parent, options, std::move(done));
  }

  HRESULT CreateCompositionController(
      HWND parent, const ControllerOptions& options,
      std::function<void(HRESULT, std::shared_ptr<CompositionController>)> done) override {
    return MakeView<HeadlessCompositionView>(parent, options, std::move(done));
  }

  WebResourceRequest CreateWebResourceRequest(const std::u16string& uri, const std::u16string& method,
                                              std::string body, const std::u16string& headers) const override {
    WebResourceRequest request;
    request.uri = uri;
    request.method = method;
    request.body = std::move(body);
    request.headers = headers;
    return request;
  }

  const std::u16string& UserDataFolder() const override { return m_config.userDataFolder; }

 private:
  // A new view in a completion on this thread, or the injected fault.
  template <class View, class As>
  HRESULT MakeView(HWND parent, const ControllerOptions& options, std::function<void(HRESULT, std::shared_ptr<As>)> done) {
    // A missing callback is refused before TakeFault, so such a call does not use up an injected
    // failure.
    if (!done) return E_INVALIDARG;
    const HRESULT fault = TakeFault(1);
    auto config = m_config;
    const bool inPrivate = options.isInPrivateModeEnabled;
    auto keep = shared_from_this();
    // The callback runs from the queue, after this call has returned; keep holds the environment
    // until then. If the post is refused, E_FAIL is the only answer the caller gets.
    if (!m_config.post->Post([keep, config, parent, inPrivate, fault, done = std::move(done)] {
          if (fault < 0) {
            done(fault, nullptr);
            return;
          }
          done(S_OK, std::make_shared<View>(config, parent, inPrivate));
        }))
      return E_FAIL;
    return S_OK;
  }

  EngineConfig m_config;
};

// The ThreadPost of each thread that made an environment, closed when the
// thread ends: the closures still queued hold it (through their config).
std::shared_ptr<ThreadPost> PostForThisThread() {
  struct Holder {
    std::shared_ptr<ThreadPost> post = std::make_shared<ThreadPost>();
    ~Holder() { post->Close(); }
  };
  // One holder per thread: environments made on the same thread share its queue, and the thread
  // calling CreateEnvironment is the one whose queue receives their callbacks.
  thread_local Holder holder;
  return holder.post;
}

}  // namespace

// Returns the first match, with case ignored. Names are converted to UTF-8 because strcasecmp
// works on bytes.
std::optional<std::u16string> WebResourceResponseReceivedArgs::GetHeader(std::u16string_view name) const {
  const std::string wanted = Narrow(std::u16string(name));
  for (const auto& [key, value] : headers)
    if (strcasecmp(Narrow(key).c_str(), wanted.c_str()) == 0) return value;
  return std::nullopt;
}

// libcurl can be built without TLS, so its presence alone is not enough; its null-terminated
// protocol list has to contain https.
bool IsEngineAvailable() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || info->protocols == nullptr) return false;
  for (const char* const* protocol = info->protocols; *protocol != nullptr; ++protocol)
    if (std::string(*protocol) == "https") return true;
  return false;
}

// Replaces what was left of an earlier setting for the stage instead of adding to it; a count of 0
// turns the failures off. Stages other than 0 and 1 are ignored, as they would index outside
// g_faults.
void FailNextCreations(int stage, HRESULT hr, int count) {
  if (stage < 0 || stage > 1) return;
  std::lock_guard lock(g_faultLock);
  g_faults[stage] = {hr, count};
}

namespace {
std::mutex g_makerLock;
EnvironmentMaker g_maker;
}  // namespace

void SetEnvironmentMaker(EnvironmentMaker maker) {
  std::lock_guard lock(g_makerLock);
  g_maker = std::move(maker);
}

// Errors that can be seen at once are returned and done is not called; other outcomes arrive
// through done from this thread's queue. A maker, if one is set, takes over after the arguments
// have been checked and decides for itself how to answer.
HRESULT CreateEnvironment(const std::u16string& browserFolder, const std::u16string& userDataFolder,
                          const EnvironmentOptions& options,
                          std::function<void(HRESULT, std::shared_ptr<Environment>)> done) {
  EnvironmentMaker maker;
  {
    std::lock_guard lock(g_makerLock);
    // Copied so that the maker is called without the lock held; it may then call
    // SetEnvironmentMaker itself without a deadlock.
    maker = g_maker;
  }
  if (!browserFolder.empty() || (!maker && !IsEngineAvailable())) return kEngineMissing;
  if (!done) return E_INVALIDARG;
  const auto arguments = ParseBrowserArguments(options.additionalBrowserArguments);
  if (!arguments) return E_INVALIDARG;
  if (maker) return maker(userDataFolder, options, std::move(done));
  EngineConfig config;
  config.userDataFolder = userDataFolder;
  config.language = Narrow(options.language);
  // The pair form names one proxy (the same host and port) for both schemes.
  if (!arguments->noProxy && !arguments->proxies.empty()) {
    const ProxyServer& proxy = arguments->proxies.front();
    FetchProxy fetchProxy;
    fetchProxy.host = Narrow(proxy.host);
    fetchProxy.port = proxy.port;
    fetchProxy.url = Narrow(proxy.scheme) + "://" + fetchProxy.host + ":" + std::to_string(proxy.port);
    config.httpProxy = config.httpsProxy = fetchProxy;
  }
  config.post = PostForThisThread();
  // Taken after the checks, so rejected calls leave the injected failures for a later one. The
  // failure is delivered through done, as a late one would be, and the call itself still returns
  // S_OK.
  const HRESULT fault = TakeFault(0);
  if (!config.post->Post([config, fault, done = std::move(done)] {
        if (fault < 0) {
          done(fault, nullptr);
          return;
        }
        done(S_OK, std::make_shared<HeadlessEnvironment>(config));
      }))
    return E_FAIL;
  return S_OK;
}

}  // namespace Platform::WebView
