// One web view of the helper: a WebKitWebView inside a GtkPlug that the
// engine embeds into its native window. It carries out the engine's
// requests for the view and reports the view's events; a report that the
// engine answers (a navigation start, a script dialog, a challenge) holds
// its WebKit object until the answer comes.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "webview/helper/program/LocalScheme.h"

namespace Json {
class Value;
}

namespace WebViewHelper {

class HelperView {
 public:
  using Sender = std::function<void(Json::Value&)>;
  HelperView(WebKitWebContext* context, int id, bool ephemeral, Sender send);
  ~HelperView();
  HelperView(const HelperView&) = delete;
  HelperView& operator=(const HelperView&) = delete;

  // The plug's X window, for the engine to embed.
  unsigned long PlugWindow() const;
  const LocalHosts& Hosts() const { return m_hosts; }
  WebKitWebView* View() const { return m_view; }
  WebKitCookieManager* Cookies() const;
  WebKitWebsiteDataManager* Data() const;

  void Handle(const std::string& op, const Json::Value& request);

  static HelperView* Of(WebKitWebView* view);

 private:
  void Send(Json::Value report);
  void Navigate(const Json::Value& request);
  void Post();
  void TakeFocus();
  void ApplySettings(const Json::Value& request);
  void RunScript(const Json::Value& request);
  void Complete(bool success, int status, int webError);
  // The end of the navigation a newer one replaced, once.
  void CompleteReplaced(bool success, int status, int webError);
  void SendCompletion(uint64_t navigation, bool success, int status, int webError);
  int MainStatus() const;
  std::string ShownUri() const;

  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self);
  static gboolean OnTlsErrors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags, gpointer self);
  static void OnResourceStarted(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*, gpointer self);
  static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
  static gboolean OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest*, gpointer self);
  static void OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static gboolean OnKeyPress(GtkWidget*, GdkEventKey*, gpointer self);

  void ReportResponse(WebKitURIResponse* response, const std::string& method);
  // The network process keeps Set-Cookie from the responses it hands on:
  // each cookie the store gained, changed or lost is reported as the
  // Set-Cookie header that did it.
  static void OnCookiesChanged(WebKitCookieManager*, gpointer self);
  void ReadCookies(bool report);
  void CookiesRead(GList* cookies, bool report);
  void Answer(const std::string& op, const Json::Value& request);

  WebKitWebContext* m_context;
  int m_id;
  Sender m_send;
  GtkWidget* m_plug = nullptr;
  WebKitUserContentManager* m_content = nullptr;
  WebKitWebView* m_view = nullptr;
  LocalHosts m_hosts;

  uint64_t m_nextNavigation = 0;
  uint64_t m_navigation = 0;  // the latest started
  bool m_completed = true;
  // From a navigation's start until its load starts, the load events are
  // those of the navigation it replaces (still open, or 0).
  bool m_starting = false;
  uint64_t m_replaced = 0;
  std::string m_retryUri;  // reloaded after its certificate was let through
  // From a certificate let through until the load again commits or fails:
  // the failed load's end is not the navigation's.
  bool m_retrying = false;
  std::string m_retried;  // the URL retried in the navigation in flight
  std::pair<std::string, std::string> m_post;  // the URL and body of a post in flight
  bool m_postRetry = false;
  int m_silentLoad = 0;  // a posting document: 1 before its start, 2 until it has loaded
  bool m_devTools = true;
  std::map<std::string, std::string> m_cookies;  // "domain path name" -> Set-Cookie text

  int m_nextRequest = 0;
  std::map<int, WebKitPolicyDecision*> m_decisions;
  std::map<int, WebKitScriptDialog*> m_dialogs;
  std::map<int, WebKitAuthenticationRequest*> m_challenges;
};

}  // namespace WebViewHelper
