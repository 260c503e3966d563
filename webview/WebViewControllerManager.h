// The controllers of one web view core, keyed by the core's message window:
// it turns the core's load and post requests (compact JSON) into
// controllers, retires a controller released while it is still starting,
// and re-creates the browser after a process failure or a recoverable
// failed creation, at most five times.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Platform/Window/Messages.h"
#include "webview/WebViewController.h"

namespace WebViewAPI {

class WebViewControllerManager {
 public:
  // Failures of one core's browser that are answered with a re-creation.
  static constexpr int kMaxRecreations = 5;

  WebViewControllerManager() = default;
  WebViewControllerManager(const WebViewControllerManager&) = delete;
  WebViewControllerManager& operator=(const WebViewControllerManager&) = delete;

  // A load request: creates the controller of the request's "msgWnd" on
  // first use (windowless when forced or when the folder's mode cache says
  // so), or navigates the existing one.
  void CreateOrNavigate(const std::string& request, bool forceComposition);
  // A post request; never remembered for a re-creation.
  void PostRequest(const std::string& request);
  // Retires a controller that is still starting, closes any other; the core
  // forgets it either way.
  void ReleaseForClear(HWND msgWnd, bool close);
  // A controller finished starting: the retired ones are closed.
  void OnInitFinished(HWND nativeWnd);
  // Re-creates the core's browser from its remembered load request; past
  // the bound it only logs.
  void HandleProcessFailed(HWND msgWnd);
  // The same, windowless, after a creation that failed recoverably; the
  // same bound.
  bool RecreateComposition(HWND msgWnd);
  void CloseAndForget(HWND msgWnd);
  void Forget(HWND msgWnd);

  // Remembered first, so that a re-created browser gets them too.
  void SetBounds(HWND msgWnd, const RECT& bounds);
  void SetVisible(HWND msgWnd, bool visible);

  // Forwarded to the core's controller; nothing without one.
  void SetCookie(HWND msgWnd, const std::u16string& command);
  void DeleteCookies(HWND msgWnd);
  void VisitCookie(HWND msgWnd, const std::u16string& url);
  void RunJavaScript(HWND msgWnd, const std::u16string& script, std::function<void(bool, const std::u16string&)> done);
  void PostWebMessageAsJson(HWND msgWnd, const std::u16string& json);
  void PostWebMessageAsString(HWND msgWnd, const std::u16string& text);
  void SetHeaderMap(HWND msgWnd, const HeaderMap& map);
  void UpdateSize(HWND msgWnd);
  void SetZoomFactor(HWND msgWnd, double zoom);
  void HandNativeMessage(HWND msgWnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void Reload(HWND msgWnd);
  void SendRootJsonData(HWND msgWnd, const std::u16string& json);
  void SubscribeWebMessages(HWND msgWnd, std::function<void(const std::u16string&, const std::u16string&)> callback);

  // The core's controller; null for none.
  std::shared_ptr<WebViewController> Find(HWND msgWnd) const;
  // The core's remembered load request; "" for none.
  std::string LastRequest(HWND msgWnd) const;
  std::size_t RetiredCount() const { return m_retired.size(); }
  int FailureCount() const { return m_failures; }

 private:
  // Closes and removes the core's controller, re-runs its remembered load
  // request and gives the new controller the remembered bounds and
  // visibility; false (after a warning) once the failures are past the
  // bound.
  bool Recreate(HWND msgWnd, bool forceComposition);

  std::map<HWND, std::shared_ptr<WebViewController>> m_controllers;
  std::map<HWND, std::string> m_requests;
  std::map<HWND, std::shared_ptr<WebViewController>> m_retired;
  bool m_visible = false;
  RECT m_bounds{};
  int m_failures = 0;
};

}  // namespace WebViewAPI
