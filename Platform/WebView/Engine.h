// The embedded browser engine: an environment makes controllers, a
// controller hosts one web view, and a web view navigates, runs script,
// exchanges web messages, keeps cookies and raises eight events. Every
// completion and every event runs on the thread that created the
// environment, from its message loop.
//
// The engine here is headless (another one can be set, see
// SetEnvironmentMaker): pages are fetched with libcurl, one cookie
// jar serves each user-data folder (a private view has one of its own), a
// host name can be mapped onto a local folder, and the script of a page is
// played by a page agent (PageAgent.h) bound to its URL.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Win32/Types.h"
#include "Platform/Window/Window.h"

namespace Platform::Composition {
class Visual;
}

namespace Platform::WebView {

// The engine cannot be found (the default answer of a missing runtime).
constexpr HRESULT kEngineMissing = static_cast<HRESULT>(0x80070002L);

// Whether this process can run the engine.
bool IsEngineAvailable();

using EventToken = int64_t;

struct EnvironmentOptions {
  // Checked by ParseBrowserArguments; the proxy switch picks the proxy.
  std::u16string additionalBrowserArguments;
  std::u16string language;
};

// An HTTP request a navigation starts with. Headers are "Name: value"
// lines separated by CR LF.
struct WebResourceRequest {
  std::u16string uri;
  std::u16string method = u"GET";
  std::string body;
  std::u16string headers;
};

enum class NavigationKind { Reload = 0, BackOrForward = 1, NewDocument = 2 };

struct NavigationStartingArgs {
  uint64_t navigationId = 0;
  std::u16string uri;
  bool isRedirected = false;
  bool isUserInitiated = false;
  NavigationKind kind = NavigationKind::NewDocument;
  bool cancel = false;  // set by a handler
};

struct NavigationCompletedArgs {
  uint64_t navigationId = 0;
  bool isSuccess = false;
  int httpStatusCode = 0;
  int webErrorStatus = 0;  // a WebErrorStatus value, 0 on success
};

// WebErrorStatus values the engine reports.
enum WebErrorStatus : int {
  kWebErrorUnknown = 0,
  kWebErrorCertificate = 1,
  kWebErrorCannotConnect = 12,
  kWebErrorHostNameNotResolved = 13,
  kWebErrorOperationCanceled = 14,
  kWebErrorTimeout = 7,
  kWebErrorConnectionAborted = 9,
  kWebErrorValidAuthenticationCredentialsRequired = 17,
  kWebErrorValidProxyAuthenticationRequired = 18,
};

// One received response. A response with many Set-Cookie headers is
// reported once for each, every report holding one of them; the other
// headers are in every report.
struct WebResourceResponseReceivedArgs {
  std::u16string uri;
  std::u16string method;
  int statusCode = 0;
  std::vector<std::pair<std::u16string, std::u16string>> headers;
  // The first value of the header (the name without case); nullopt when
  // the response has none.
  std::optional<std::u16string> GetHeader(std::u16string_view name) const;
};

struct WebMessageReceivedArgs {
  std::u16string source;  // the origin of the page that posted it
  std::u16string json;    // the message as JSON
  // The message when it was a string; nullopt otherwise.
  std::optional<std::u16string> text;
};

enum class ScriptDialogKind { Alert = 0, Confirm = 1, Prompt = 2, BeforeUnload = 3 };

struct ScriptDialogOpeningArgs {
  std::u16string uri;
  ScriptDialogKind kind = ScriptDialogKind::Alert;
  std::u16string message;
  std::u16string defaultText;
  bool accepted = false;  // Accept() of a handler
  std::u16string resultText;
  void Accept() { accepted = true; }
};

enum class KeyEventKind { KeyDown = 0, KeyUp = 1, SystemKeyDown = 2, SystemKeyUp = 3 };

struct AcceleratorKeyPressedArgs {
  KeyEventKind kind = KeyEventKind::KeyDown;
  UINT virtualKey = 0;
  LPARAM keyEventLParam = 0;
  bool handled = false;
};

enum class ProcessFailedKind { BrowserProcessExited = 0, RenderProcessExited = 1, RenderProcessUnresponsive = 2 };

struct ProcessFailedArgs {
  ProcessFailedKind kind = ProcessFailedKind::RenderProcessExited;
};

// A Basic challenge: from a server (401) or from the proxy (407).
struct BasicAuthenticationRequestedArgs {
  std::u16string uri;        // the request's URL
  std::u16string challenge;  // the WWW-Authenticate or Proxy-Authenticate value
  bool isProxy = false;
  std::u16string host;  // the challenger: the server's or the proxy's
  unsigned port = 0;
  // Filled by a handler; without credentials or with cancel the request
  // ends with the challenge's status.
  bool cancel = false;
  std::optional<std::pair<std::u16string, std::u16string>> credentials;
};

enum class HostResourceAccessKind { Deny = 0, Allow = 1, DenyCors = 2 };
enum class PreferredColorScheme { Auto = 0, Light = 1, Dark = 2 };

struct Settings {
  bool isScriptEnabled = true;
  bool isStatusBarEnabled = true;
  bool isZoomControlEnabled = true;
  bool areDevToolsEnabled = true;
  bool areDefaultContextMenusEnabled = true;
  bool areDefaultScriptDialogsEnabled = true;
  std::u16string userAgent;
  bool areBrowserAcceleratorKeysEnabled = true;
  bool isPinchZoomEnabled = true;
  bool isSwipeNavigationEnabled = true;
};

struct WebCookie {
  std::u16string name;
  std::u16string value;
  std::u16string domain;  // a leading "." for a domain cookie
  std::u16string path = u"/";
  double expires = -1;  // seconds since 1970; -1 for a session cookie
  bool isHttpOnly = false;
  bool isSecure = false;
  bool isSession() const { return expires < 0; }
  enum class SameSite { None = 0, Lax = 1, Strict = 2 } sameSite = SameSite::Lax;
};

class CookieJar;
class ThreadPost;

// The headless engine's cookie manager works on its jar; another engine
// derives its own.
class CookieManager {
 public:
  CookieManager(std::shared_ptr<CookieJar> jar, std::shared_ptr<ThreadPost> post);
  virtual ~CookieManager() = default;
  WebCookie CreateCookie(const std::u16string& name, const std::u16string& value, const std::u16string& domain,
                      const std::u16string& path) const;
  virtual HRESULT AddOrUpdateCookie(const WebCookie& cookie);
  // Cookies sent to the URL (all cookies for an empty one), on the thread.
  virtual void GetCookies(const std::u16string& uri, std::function<void(HRESULT, std::vector<WebCookie>)> done);
  virtual void DeleteCookies(const std::u16string& name, const std::u16string& uri);
  virtual void DeleteAllCookies();

 protected:
  CookieManager() = default;

 private:
  std::shared_ptr<CookieJar> m_jar;
  std::shared_ptr<ThreadPost> m_post;
};

class Page;
class WebView;

class Controller {
 public:
  virtual ~Controller() = default;
  virtual std::shared_ptr<WebView> CoreWebView() = 0;
  virtual RECT Bounds() const = 0;
  virtual void PutBounds(const RECT& bounds) = 0;
  virtual bool IsVisible() const = 0;
  virtual void PutIsVisible(bool visible) = 0;
  virtual double ZoomFactor() const = 0;
  virtual void PutZoomFactor(double zoom) = 0;
  virtual void MoveFocus() = 0;
  virtual bool HasFocus() const = 0;
  virtual void PutDefaultBackgroundColor(uint32_t argb) = 0;
  virtual uint32_t DefaultBackgroundColor() const = 0;
  virtual void PutShouldDetectMonitorScaleChanges(bool detect) = 0;
  virtual void PutRasterizationScale(double scale) = 0;
  // An engine that keeps no such flag answers false.
  virtual bool ShouldDetectMonitorScaleChanges() const { return false; }
  virtual double RasterizationScale() const = 0;
  virtual void PutAllowExternalDrop(bool allow) = 0;
  virtual bool AllowExternalDrop() const = 0;
  virtual HWND ParentWindow() const = 0;
  virtual void PutParentWindow(HWND parent) = 0;
  // Ends the view: no event or completion of it runs afterwards.
  virtual void Close() = 0;
  virtual bool IsClosed() const = 0;
};

class WebView {
 public:
  virtual ~WebView() = default;
  virtual Settings& GetSettings() = 0;
  virtual std::shared_ptr<CookieManager> GetCookieManager() = 0;
  virtual HRESULT Navigate(const std::u16string& uri) = 0;
  virtual HRESULT NavigateWithWebResourceRequest(const WebResourceRequest& request) = 0;
  // The last committed page's URL ("about:blank" before any).
  virtual std::u16string Source() const = 0;
  virtual bool CanGoBack() const = 0;
  virtual HRESULT GoBack() = 0;
  // The result is JSON ("null" without a page agent that answers).
  virtual HRESULT ExecuteScript(const std::u16string& script, std::function<void(HRESULT, std::u16string)> done) = 0;
  virtual HRESULT PostWebMessageAsJson(const std::u16string& json) = 0;
  virtual HRESULT PostWebMessageAsString(const std::u16string& text) = 0;
  virtual HRESULT SetVirtualHostNameToFolderMapping(const std::u16string& host, const std::u16string& folder,
                                                    HostResourceAccessKind access) = 0;
  virtual void PutPreferredColorScheme(PreferredColorScheme scheme) = 0;
  virtual PreferredColorScheme GetPreferredColorScheme() const = 0;

  using NavigationStartingHandler = std::function<void(NavigationStartingArgs&)>;
  using NavigationCompletedHandler = std::function<void(const NavigationCompletedArgs&)>;
  using ResponseReceivedHandler = std::function<void(const WebResourceResponseReceivedArgs&)>;
  using WebMessageHandler = std::function<void(const WebMessageReceivedArgs&)>;
  using ScriptDialogHandler = std::function<void(ScriptDialogOpeningArgs&)>;
  using ProcessFailedHandler = std::function<void(const ProcessFailedArgs&)>;
  using BasicAuthenticationHandler = std::function<void(BasicAuthenticationRequestedArgs&)>;
  using AcceleratorKeyHandler = std::function<void(AcceleratorKeyPressedArgs&)>;

  virtual EventToken AddNavigationStarting(NavigationStartingHandler handler) = 0;
  virtual EventToken AddNavigationCompleted(NavigationCompletedHandler handler) = 0;
  virtual EventToken AddWebResourceResponseReceived(ResponseReceivedHandler handler) = 0;
  virtual EventToken AddWebMessageReceived(WebMessageHandler handler) = 0;
  virtual EventToken AddScriptDialogOpening(ScriptDialogHandler handler) = 0;
  virtual EventToken AddProcessFailed(ProcessFailedHandler handler) = 0;
  virtual EventToken AddBasicAuthenticationRequested(BasicAuthenticationHandler handler) = 0;
  // Raised through the controller in the platform's interface; kept here
  // since the headless view is the one that receives keys.
  virtual EventToken AddAcceleratorKeyPressed(AcceleratorKeyHandler handler) = 0;
  // Any token of the eight; false for one that is not registered.
  virtual bool RemoveHandler(EventToken token) = 0;
  virtual std::size_t HandlerCount() const = 0;

  // A key pressed in the page; true when a handler handled it.
  virtual bool PressKey(KeyEventKind kind, UINT virtualKey, LPARAM lParam) = 0;
};

// Mouse input for a windowless view; the kinds are the window message
// numbers (WM_MOUSEMOVE ... WM_MOUSEHWHEEL, WM_NCRBUTTONDOWN/UP,
// WM_MOUSELEAVE) and the point is relative to the view's bounds.
struct MouseInput {
  UINT kind = 0;
  UINT virtualKeys = 0;
  uint32_t mouseData = 0;
  POINT point{};
};

// A windowless view: the host gives it a composition visual to draw into,
// forwards its mouse input and shows the cursor it asks for.
class CompositionController {
 public:
  virtual ~CompositionController() = default;
  // The same view as a controller.
  virtual std::shared_ptr<Controller> AsController() = 0;
  virtual HRESULT PutRootVisualTarget(std::shared_ptr<Composition::Visual> visual) = 0;
  virtual std::shared_ptr<Composition::Visual> RootVisualTarget() const = 0;
  // E_INVALIDARG for a kind that is not mouse input.
  virtual HRESULT SendMouseInput(UINT kind, UINT virtualKeys, uint32_t mouseData, POINT point) = 0;
  // The cursor the page asks for.
  virtual HRESULT GetCursor(HCURSOR& cursor) const = 0;
  // Its IDC_ number.
  virtual HRESULT GetSystemCursorId(uint32_t& id) const = 0;
  virtual EventToken AddCursorChanged(std::function<void()> handler) = 0;
  virtual bool RemoveCursorChanged(EventToken token) = 0;
};

struct ControllerOptions {
  bool isInPrivateModeEnabled = false;
};

class Environment {
 public:
  virtual ~Environment() = default;
  // The controller is made in a completion on this thread.
  virtual HRESULT CreateController(HWND parent, const ControllerOptions& options,
                                   std::function<void(HRESULT, std::shared_ptr<Controller>)> done) = 0;
  virtual WebResourceRequest CreateWebResourceRequest(const std::u16string& uri, const std::u16string& method,
                                                      std::string body, const std::u16string& headers) const = 0;
  virtual const std::u16string& UserDataFolder() const = 0;
  // A windowless view, made in a completion on this thread. An engine
  // without windowless views answers E_NOINTERFACE.
  virtual HRESULT CreateCompositionController(HWND parent, const ControllerOptions& options,
                                              std::function<void(HRESULT, std::shared_ptr<CompositionController>)> done) {
    (void)parent;
    (void)options;
    (void)done;
    return E_NOINTERFACE;
  }
};

// Makes an environment; the completion runs on the calling thread. A
// browser folder is refused (kEngineMissing): the engine is built in.
// E_INVALIDARG for browser arguments ParseBrowserArguments refuses.
// Test hook: the next `count` creations at a stage answer `hr` (in the
// completion). Stage 0 is the environment, 1 the controller.
void FailNextCreations(int stage, HRESULT hr, int count);

// The engine CreateEnvironment makes its environments with: the headless
// one unless another is set (an empty maker restores it). The maker gets
// arguments ParseBrowserArguments accepted and answers as CreateEnvironment.
using EnvironmentMaker = std::function<HRESULT(const std::u16string& userDataFolder, const EnvironmentOptions& options,
                                               std::function<void(HRESULT, std::shared_ptr<Environment>)> done)>;
void SetEnvironmentMaker(EnvironmentMaker maker);

HRESULT CreateEnvironment(const std::u16string& browserFolder, const std::u16string& userDataFolder,
                          const EnvironmentOptions& options,
                          std::function<void(HRESULT, std::shared_ptr<Environment>)> done);

}  // namespace Platform::WebView
