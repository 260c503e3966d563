/*
 * Keeps one browser controller for each message window and turns JSON requests into creating,
 * navigating or posting. The first request for a window makes its controller; later ones reuse it.
 * The text of each create or navigate request is remembered, so that a failed browser can be
 * closed and rebuilt from it with the last bounds and visibility. A controller cleared while it is
 * still being created waits in a second map, keyed by its native window, until its initialisation
 * is reported. The remaining calls look the controller up and do nothing when there is none.
 */
#include "webview/WebViewControllerManager.h"

#include <json/value.h>

#include <cstdio>
#include <stdexcept>

#include "Platform/Debug/Debug.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/WindowPos.h"
#include "webview/JsonText.h"
#include "webview/WebViewVisualController.h"

namespace WebViewAPI {

namespace {

// The members of a request the manager reads; absent or of another type
// counts as absent.
struct Request {
  std::u16string url;
  HWND parent = nullptr;
  HWND msgWnd = nullptr;
  bool acceptDrops = false;
  uint32_t backgroundColor = 0;
  std::u16string header;
  // For a new window this stores the controller without creating its browser; for an existing one
  // it allows the native window to be moved to another parent.
  bool useRootWindow = false;
  bool useCache = false;
  std::u16string skinPath;
  std::u16string udfPath;
  std::u16string cookie;
  std::u16string contentData;
  // When set, the browser is hosted in this window instead of one the controller makes.
  HWND externalWnd = nullptr;
};

// Window handles travel as JSON integers and are brought to pointer width before the cast.
HWND Handle(const Json::Value& value) {
  return reinterpret_cast<HWND>(static_cast<intptr_t>(value.asInt64()));
}

// Refuses text and fractions such as 2.5, on which asInt64 in Handle would throw or lose digits.
bool IsInteger(const Json::Value& root, const char* key) { return root.isMember(key) && root[key].isInt64(); }

// A missing or mistyped member leaves the default in place. Text that cannot be converted gives an
// empty string, so a bad optional member does not reject the whole request.
void ReadString(const Json::Value& root, const char* key, std::u16string& out) {
  if (!root.isMember(key) || !root[key].isString()) return;
  try {
    out = Platform::Utf8ToUtf16(root[key].asString());
  } catch (const std::range_error&) {
    out.clear();
  }
}

void ReadBool(const Json::Value& root, const char* key, bool& out) {
  if (root.isMember(key) && root[key].isBool()) out = root[key].asBool();
}

// The required members and whichever optional ones are there; false when
// a required one is missing. "bkColor" is read as 0 when absent.
bool ParseRequest(const std::string& text, Request& out) {
  Json::Value root;
  // The object test has to come before isMember, which raises an error on an array or a plain
  // value.
  if (!LoginSDK::ParseJson(text, root) || !root.isObject()) return false;
  if (!root.isMember("url") || !root["url"].isString() || !IsInteger(root, "parent") || !IsInteger(root, "msgWnd") ||
      !root.isMember("bIsAcceptDrops") || !root["bIsAcceptDrops"].isBool())
    return false;
  // The address is required, so here a failed conversion rejects the request, where ReadString
  // would go on with an empty text.
  try {
    out.url = Platform::Utf8ToUtf16(root["url"].asString());
  } catch (const std::range_error&) {
    return false;
  }
  out.parent = Handle(root["parent"]);
  out.msgWnd = Handle(root["msgWnd"]);
  out.acceptDrops = root["bIsAcceptDrops"].asBool();
  // Only the low 32 bits are kept: -1 becomes 0xFFFFFFFF.
  if (IsInteger(root, "bkColor")) out.backgroundColor = static_cast<uint32_t>(root["bkColor"].asInt64());
  ReadString(root, "header", out.header);
  ReadBool(root, "bUseRootWindow", out.useRootWindow);
  ReadBool(root, "bIsCache", out.useCache);
  ReadString(root, "resSkinPath", out.skinPath);
  ReadString(root, "udfPath", out.udfPath);
  ReadString(root, "cookie", out.cookie);
  ReadString(root, "contentData", out.contentData);
  if (IsInteger(root, "externalWnd")) out.externalWnd = Handle(root["externalWnd"]);
  return true;
}

// A null window gives an all-zero rectangle.
RECT ClientRect(HWND window) {
  RECT rect{};
  if (window != nullptr) GetClientRect(window, &rect);
  return rect;
}

}  // namespace

void WebViewControllerManager::CreateOrNavigate(const std::string& text, bool forceComposition) {
  Request request;
  if (!ParseRequest(text, request)) return;
  // Stored on every valid request, also for an existing browser, so a rebuild opens the address
  // asked for last.
  m_requests[request.msgWnd] = text;
  bool composition = forceComposition;
  // A forced composition skips the configuration. Otherwise only mode 1 selects it, and the choice
  // matters just for a new controller: an existing one keeps its kind.
  if (!forceComposition) {
    int mode = 0;
    WebViewVisualController::ReadModeConfig(request.udfPath, u"webviewmode", mode);
    char line[64];
    std::snprintf(line, sizeof(line), "[webview2mode]config value is %d", mode);
    PostLog(request.msgWnd, 4, Platform::Utf8ToUtf16(line));
    composition = mode == 1;
  }
  auto found = m_controllers.find(request.msgWnd);
  if (found == m_controllers.end()) {
    std::shared_ptr<WebViewController> controller;
    if (composition)
      controller = std::make_shared<WebViewVisualController>();
    else
      controller = std::make_shared<WebViewController>();
    controller->SetUDFPath(request.udfPath);
    // Entered before Create runs, so a call that comes back in during creation already finds this
    // controller.
    m_controllers[request.msgWnd] = controller;
    if (request.useRootWindow) return;  // stored, not started
    const RECT bounds = ClientRect(request.parent);
    if (request.externalWnd != nullptr) {
      controller->SetExternalNativeWnd(request.externalWnd);
      controller->SetUseExternalNativeWnd(true);
    }
    controller->Create(request.msgWnd, &bounds, request.url, request.backgroundColor, request.acceptDrops,
                       request.useCache, request.cookie, request.header);
    return;
  }
  // The copy keeps the controller alive if a message handled during these calls removes its map
  // entry.
  const std::shared_ptr<WebViewController> controller = found->second;
  // GetParentWnd returns null, so any non-null parent counts as a change.
  if (request.useRootWindow && request.parent != controller->GetParentWnd() && controller->GetNativeWnd() != nullptr)
    SetParent(controller->GetNativeWnd(), request.parent);
  // Set before the navigation so that the page request can already carry the cookie.
  if (!request.cookie.empty()) controller->SetCookie(request.cookie);
  controller->Navigate(request.url, request.header);
}

void WebViewControllerManager::PostRequest(const std::string& text) {
  Request request;
  // The text is not remembered, so a rebuild replays the last create or navigate request and not
  // this post.
  if (!ParseRequest(text, request)) return;
  std::shared_ptr<WebViewController> controller = Find(request.msgWnd);
  if (!controller) {
    controller = std::make_shared<WebViewController>();
    controller->SetUDFPath(request.udfPath);
    m_controllers[request.msgWnd] = controller;
    const RECT bounds = ClientRect(request.parent);
    // Creation starts on a blank page because the first navigation would otherwise fetch the
    // address without the body.
    controller->Create(request.msgWnd, &bounds, u"about:blank", request.backgroundColor, request.acceptDrops, false,
                       request.cookie, u"");
  }
  controller->Post(request.url, Platform::Utf16ToUtf8(request.contentData), request.header);
}

void WebViewControllerManager::ReleaseForClear(HWND msgWnd, bool) {
  auto found = m_controllers.find(msgWnd);
  if (found == m_controllers.end()) return;
  std::shared_ptr<WebViewController> controller = found->second;
  m_controllers.erase(found);
  // A browser still in creation is not closed yet. It is parked under its native window, the value
  // the initialisation message carries. Its old entry is already gone, so a new request for the
  // same message window makes a fresh controller.
  if (controller->IsCreating())
    m_retired[controller->GetNativeWnd()] = controller;
  else
    controller->Close();
}

void WebViewControllerManager::OnInitFinished(HWND nativeWnd) {
  auto found = m_retired.find(nativeWnd);
  // Not found is the ordinary case: the browser that finished is still in use.
  if (found == m_retired.end()) return;
  std::shared_ptr<WebViewController> controller = found->second;
  controller->Close();
  // Every retired controller goes, the others closing as they are released.
  std::map<HWND, std::shared_ptr<WebViewController>> retired;
  // After the swap m_retired is already empty when the destructors run at the end of the scope, so
  // a call that comes back in sees no half-cleared map.
  retired.swap(m_retired);
}

void WebViewControllerManager::HandleProcessFailed(HWND msgWnd) { Recreate(msgWnd, false); }

bool WebViewControllerManager::RecreateComposition(HWND msgWnd) { return Recreate(msgWnd, true); }

bool WebViewControllerManager::Recreate(HWND msgWnd, bool forceComposition) {
  // One count covers plain and composition rebuilds and is not kept per window. It rises before
  // the test: with a limit of 5, calls 1 to 5 go on and the sixth is refused.
  if (++m_failures > kMaxRecreations) {
    PostLog(msgWnd, 4, u"[Process warning]Process retry five time,cancel");
    return false;
  }
  // The old entry must go first, or CreateOrNavigate would find it and navigate the failed
  // browser.
  CloseAndForget(msgWnd);
  auto remembered = m_requests.find(msgWnd);
  // True means only that the limit was not reached; with no remembered request nothing is rebuilt.
  if (remembered == m_requests.end()) return true;
  // A copy, since CreateOrNavigate writes to the map entry this text comes from.
  const std::string request = remembered->second;
  CreateOrNavigate(request, forceComposition);
  auto controller = Find(msgWnd);
  if (!controller) {
    OutputDebugStringA("re_create page set info fail, not find\r\n");
    return true;
  }
  // The new controller knows nothing of earlier calls, so the last bounds and visibility are given
  // to it again.
  controller->PutBounds(m_bounds);
  controller->SetVisible(m_visible);
  return true;
}

void WebViewControllerManager::CloseAndForget(HWND msgWnd) {
  auto found = m_controllers.find(msgWnd);
  if (found == m_controllers.end()) {
    OutputDebugStringA("delete old browser faile, not find\r\n");
    return;
  }
  // This reference keeps the controller alive through Close, while the erased entry stops calls
  // made during Close from finding it.
  std::shared_ptr<WebViewController> controller = found->second;
  m_controllers.erase(found);
  controller->Close();
}

// Drops the manager's reference without calling Close and leaves the remembered request, so the
// window can still be rebuilt.
void WebViewControllerManager::Forget(HWND msgWnd) { m_controllers.erase(msgWnd); }

void WebViewControllerManager::SetBounds(HWND msgWnd, const RECT& bounds) {
  // Kept even when no controller is found, for use by Recreate. There is one value for the
  // manager, not one per window.
  m_bounds = bounds;
  if (auto controller = Find(msgWnd)) controller->PutBounds(bounds);
}

void WebViewControllerManager::SetVisible(HWND msgWnd, bool visible) {
  m_visible = visible;
  if (auto controller = Find(msgWnd)) controller->SetVisible(visible);
}

void WebViewControllerManager::SetCookie(HWND msgWnd, const std::u16string& command) {
  if (auto controller = Find(msgWnd)) controller->SetCookie(command);
}

void WebViewControllerManager::DeleteCookies(HWND msgWnd) {
  if (auto controller = Find(msgWnd)) controller->DeleteCookies();
}

void WebViewControllerManager::VisitCookie(HWND msgWnd, const std::u16string& url) {
  if (auto controller = Find(msgWnd)) controller->VisitCookie(url);
}

void WebViewControllerManager::RunJavaScript(HWND msgWnd, const std::u16string& script,
                                             std::function<void(bool, const std::u16string&)> done) {
  // With no controller the callback is dropped without being called.
  if (auto controller = Find(msgWnd)) controller->RunJavaScript(script, std::move(done));
}

void WebViewControllerManager::PostWebMessageAsJson(HWND msgWnd, const std::u16string& json) {
  if (auto controller = Find(msgWnd)) controller->PostWebMessageAsJson(json);
}

void WebViewControllerManager::PostWebMessageAsString(HWND msgWnd, const std::u16string& text) {
  if (auto controller = Find(msgWnd)) controller->PostWebMessageAsString(text);
}

void WebViewControllerManager::SetHeaderMap(HWND msgWnd, const HeaderMap& map) {
  if (auto controller = Find(msgWnd)) controller->SetHeaderMap(map);
}

void WebViewControllerManager::UpdateSize(HWND msgWnd) {
  if (auto controller = Find(msgWnd)) controller->UpdateSize();
}

void WebViewControllerManager::SetZoomFactor(HWND msgWnd, double zoom) {
  if (auto controller = Find(msgWnd)) controller->SetZoomFactor(zoom);
}

void WebViewControllerManager::HandNativeMessage(HWND msgWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (auto controller = Find(msgWnd)) controller->HandNativeMessage(msg, wParam, lParam);
}

void WebViewControllerManager::Reload(HWND msgWnd) {
  if (auto controller = Find(msgWnd)) controller->Reload();
}

void WebViewControllerManager::SendRootJsonData(HWND msgWnd, const std::u16string& json) {
  if (auto controller = Find(msgWnd)) controller->SendRootJsonData(json);
}

void WebViewControllerManager::SubscribeWebMessages(
    HWND msgWnd, std::function<void(const std::u16string&, const std::u16string&)> callback) {
  // The callback belongs to the current controller. Recreate does not carry it over, so a rebuilt
  // browser needs a new subscription.
  if (auto controller = Find(msgWnd)) controller->SetWebMessageCallback(std::move(callback));
}

// Returns a shared reference, so the controller outlives the caller's use of it even if its entry
// is erased meanwhile.
std::shared_ptr<WebViewController> WebViewControllerManager::Find(HWND msgWnd) const {
  auto found = m_controllers.find(msgWnd);
  return found == m_controllers.end() ? nullptr : found->second;
}

// Gives an empty string for an unknown window. Entries stay after their controller is closed or
// forgotten.
std::string WebViewControllerManager::LastRequest(HWND msgWnd) const {
  auto found = m_requests.find(msgWnd);
  return found == m_requests.end() ? std::string() : found->second;
}

}  // namespace WebViewAPI
