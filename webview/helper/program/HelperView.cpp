// Before the X11 headers, whose None macro the cookie enum would meet.
#include "Platform/WebView/Engine.h"

#include "webview/helper/program/HelperView.h"

#include <gtk/gtkx.h>
#include <json/json.h>

#include <cctype>
#include <memory>
#include <vector>

#include "Platform/Text/CodePage.h"
#include "webview/helper/program/CertificateTrust.h"
#include "webview/helper/program/KeyCodes.h"
#include "webview/helper/program/PageShim.h"
#include "webview/helper/program/WebErrors.h"

namespace WebViewHelper {

namespace PW = Platform::WebView;

namespace {

// Object data key under which a web view carries a plain pointer to its HelperView. Of reads it,
// and the destructor clears it.
constexpr const char* kViewKey = "kelmo-helper-view";

// Guards std::string, which must not be built from a null pointer, against C getters that may
// return one.
std::string Text(const char* text) { return text ? text : ""; }

std::string HostOf(const std::string& uri) {
  const auto start = uri.find("://");
  if (start == std::string::npos) return "";
  std::string authority = uri.substr(start + 3, uri.find_first_of("/?#", start + 3) - (start + 3));
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority[0] == '[') return authority.substr(1, authority.find(']') - 1);
  return authority.substr(0, authority.find(':'));
}

// The result can stand as a literal in script source, which is how the post operation and
// PostingDocument use it.
std::string JsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

}  // namespace

// Builds the view from the inside out: a content manager with the page script, a web view using
// it, and a plug window around both that another process can embed. The signal handlers get this
// object as a plain pointer, so the destructor has to disconnect them.
HelperView::HelperView(WebKitWebContext* context, int id, bool ephemeral, Sender send)
    : m_context(context), m_id(id), m_send(std::move(send)) {
  m_content = webkit_user_content_manager_new();
  // Runs before the page's own scripts, and in the top frame only, so frames inside the page do
  // not get it.
  WebKitUserScript* shim = webkit_user_script_new(PageShimScript(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(m_content, shim);
  webkit_user_script_unref(shim);
  // Connected before the handler is registered, so that no message can arrive while nobody
  // listens.
  g_signal_connect(m_content, (std::string("script-message-received::") + kMessageHandlerName).c_str(),
                   G_CALLBACK(OnScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler(m_content, kMessageHandlerName);

  m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                        m_content, "is-ephemeral", ephemeral ? TRUE : FALSE, nullptr));
  g_object_set_data(G_OBJECT(m_view), kViewKey, this);
  g_signal_connect(m_view, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(m_view, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(m_view, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(m_view, "load-failed-with-tls-errors", G_CALLBACK(OnTlsErrors), this);
  g_signal_connect(m_view, "resource-load-started", G_CALLBACK(OnResourceStarted), this);
  g_signal_connect(m_view, "script-dialog", G_CALLBACK(OnScriptDialog), this);
  g_signal_connect(m_view, "authenticate", G_CALLBACK(OnAuthenticate), this);
  g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(OnTerminated), this);
  g_signal_connect(m_view, "key-press-event", G_CALLBACK(OnKeyPress), this);
  // No context menu.
  g_signal_connect(m_view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                          WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);

  g_signal_connect(Cookies(), "changed", G_CALLBACK(OnCookiesChanged), this);
  // The first read only fills m_cookies. Without it, the first change would report cookies already
  // in the store as new.
  ReadCookies(false);

  // Zero means that no socket embeds the plug yet. Realizing it creates the X window whose id
  // PlugWindow returns, so that must happen before the session reports the view. The size holds
  // until a bounds request changes it.
  m_plug = gtk_plug_new(0);
  gtk_window_set_default_size(GTK_WINDOW(m_plug), 640, 480);
  gtk_container_add(GTK_CONTAINER(m_plug), GTK_WIDGET(m_view));
  gtk_widget_realize(m_plug);
  gtk_widget_show_all(m_plug);
}

// Settles what the engine has left unanswered, since WebKit holds the page or load while it waits,
// and releases the reference taken for each. Only then is the view detached and its window
// destroyed.
HelperView::~HelperView() {
  for (auto& [req, decision] : m_decisions) {
    webkit_policy_decision_ignore(decision);
    g_object_unref(decision);
  }
  for (auto& [req, dialog] : m_dialogs) {
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  }
  for (auto& [req, challenge] : m_challenges) {
    webkit_authentication_request_cancel(challenge);
    g_object_unref(challenge);
  }
  // From here on Of gives null, so asynchronous callbacks that still hold the web view skip this
  // object.
  g_object_set_data(G_OBJECT(m_view), kViewKey, nullptr);
  // The handlers carry this object as a plain pointer, so they go before the window is destroyed,
  // which could still raise signals. The cookie manager is shared with other views and lives on,
  // so its handler must go too.
  g_signal_handlers_disconnect_by_data(m_view, this);
  g_signal_handlers_disconnect_by_data(m_content, this);
  g_signal_handlers_disconnect_by_data(Cookies(), this);
  gtk_widget_destroy(m_plug);
  // Gives back the reference from creating the manager; the web view held its own.
  g_object_unref(m_content);
}

// Gives null for a null view and for one whose HelperView is destroyed. Callbacks that may run
// after the view is closed come through here instead of keeping a pointer to the object.
HelperView* HelperView::Of(WebKitWebView* view) {
  return view ? static_cast<HelperView*>(g_object_get_data(G_OBJECT(view), kViewKey)) : nullptr;
}

unsigned long HelperView::PlugWindow() const { return gtk_plug_get_id(GTK_PLUG(m_plug)); }

WebKitWebsiteDataManager* HelperView::Data() const { return webkit_web_view_get_website_data_manager(m_view); }

WebKitCookieManager* HelperView::Cookies() const { return webkit_website_data_manager_get_cookie_manager(Data()); }

// Adds the id by which the engine tells the views apart, so the methods here need not set it
// themselves.
void HelperView::Send(Json::Value report) {
  report["view"] = m_id;
  m_send(report);
}

std::string HelperView::ShownUri() const { return ToShownUri(Text(webkit_web_view_get_uri(m_view))); }

// Carries out one request for this view. An operation not named here goes on to Answer, which
// ignores those it does not know either.
void HelperView::Handle(const std::string& op, const Json::Value& request) {
  if (op == "navigate") {
    Navigate(request);
  } else if (op == "back") {
    if (webkit_web_view_can_go_back(m_view)) webkit_web_view_go_back(m_view);
  } else if (op == "settings") {
    ApplySettings(request);
  } else if (op == "script") {
    RunScript(request);
  } else if (op == "post") {
    // The JSON is put into a string value first, so it is quoted once more: {"a":1} is passed as
    // "{\"a\":1}" and the page's function receives text, not an object. The leading test makes the
    // call do nothing in a page that lacks the function.
    Json::Value quoted(request["json"].asString());
    const std::string call = std::string("if (") + kDeliverFunction + ") " + kDeliverFunction + "(" + JsonText(quoted) + ");";
    webkit_web_view_evaluate_javascript(m_view, call.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  } else if (op == "host") {
    std::string host = request["host"].asString();
    // Host names do not depend on case, so the key is stored in lower case. A later request for
    // the same host replaces its folder.
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    m_hosts[host] = Platform::Utf8ToUtf16(request["folder"].asString());
  } else if (op == "bounds") {
    const int width = request["width"].asInt(), height = request["height"].asInt();
    // GTK needs a size above zero, so a view shrunk to nothing keeps its last size.
    if (width > 0 && height > 0) gtk_window_resize(GTK_WINDOW(m_plug), width, height);
  } else if (op == "visible") {
    if (request["visible"].asBool()) gtk_widget_show(m_plug);
    else gtk_widget_hide(m_plug);
  } else if (op == "zoom") {
    webkit_web_view_set_zoom_level(m_view, request["zoom"].asDouble());
  } else if (op == "focus") {
    TakeFocus();
  } else if (op == "background") {
    const uint32_t argb = request["argb"].asUInt();
    // The bytes are alpha, red, green and blue from the top: 0x80FF0000 gives red 1.0, green and
    // blue 0, and alpha 128/255, about 0.5.
    GdkRGBA color{((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                  ((argb >> 24) & 0xFF) / 255.0};
    webkit_web_view_set_background_color(m_view, &color);
  } else if (op == "endWebProcess") {
    webkit_web_view_terminate_web_process(m_view);
  } else {
    Answer(op, request);
  }
}

namespace {

// Undoes form encoding: a+b%21 becomes "a b!". A percent sign without two hex digits behind it, as
// in 50%, is kept as it stands.
std::string FormDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A document that posts the urlencoded body's fields to the URL as a form
// once it has loaded. The data goes in as JSON, with "</" broken up.
std::string PostingDocument(const std::string& uri, const std::string& body) {
  Json::Value fields(Json::arrayValue);
  std::size_t start = 0;
  // Cuts the body at each ampersand: a=1&&b gives the field a with value 1 and the field b without
  // a value, and the empty piece between is skipped. The last piece sets start to size + 1, which
  // ends the loop.
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    if (!pair.empty()) {
      const auto equals = pair.find('=');
      Json::Value field(Json::arrayValue);
      field.append(FormDecode(pair.substr(0, equals)));
      field.append(equals == std::string::npos ? "" : FormDecode(pair.substr(equals + 1)));
      fields.append(field);
    }
    start = end + 1;
  }
  // A value containing </script> would otherwise end the script element early. In a string literal
  // <\/ reads the same as </, so the posted value does not change. The search goes on three
  // characters later, behind the replacement.
  auto safe = [](std::string json) {
    for (std::size_t at = json.find("</"); at != std::string::npos; at = json.find("</", at + 3)) json.replace(at, 2, "<\\/");
    return json;
  };
  // The submit method is taken from the prototype because a field named submit would hide the
  // form's own. The timer lets the load event finish first, so the document's own load can end
  // before the post begins.
  return "<!doctype html><html><body><form method=\"post\" enctype=\"application/x-www-form-urlencoded\"></form>"
         "<script>const form = document.forms[0]; form.action = " + safe(JsonText(Json::Value(uri))) + ";"
         "for (const [name, value] of " + safe(JsonText(fields)) + ") {"
         "  const input = document.createElement('input'); input.type = 'hidden';"
         "  input.name = name; input.value = value; form.appendChild(input); }"
         "addEventListener('load', () => setTimeout(() => HTMLFormElement.prototype.submit.call(form)));"
         "</script></body></html>";
}

}  // namespace

// The keyboard comes to the view: the plug's window takes the X input
// focus and is told, as an XEmbed embedder tells it, that it is active and
// focused.
void HelperView::TakeFocus() {
  gtk_widget_grab_focus(GTK_WIDGET(m_view));
  GdkWindow* window = gtk_widget_get_window(m_plug);
  // Without a realized X11 window there is no window id to send to, and only the GTK focus set
  // above applies.
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
  const Window plug = GDK_WINDOW_XID(window);
  const Atom xembed = XInternAtom(display, "_XEMBED", False);
  // Each message carries the time, the message number and a detail in its first three values. The
  // detail matters for the focus message alone.
  for (long message : {1L /* XEMBED_WINDOW_ACTIVATE */, 4L /* XEMBED_FOCUS_IN */}) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = plug;
    event.xclient.message_type = xembed;
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = message;
    event.xclient.data.l[2] = message == 4 ? 1 : 0;  // XEMBED_FOCUS_CURRENT
    XSendEvent(display, plug, False, NoEventMask, &event);
  }
  // The server refuses the focus if the window is not viewable, and by default GDK ends the
  // process on an X error. XSync makes the server handle the request while the trap is still set.
  gdk_x11_display_error_trap_push(gdk_window_get_display(window));
  XSetInputFocus(display, plug, RevertToParent, CurrentTime);
  XSync(display, False);
  gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(window));
}

// Loads an address for the engine. The load then passes through OnDecidePolicy, which gives it its
// number and asks the engine before it goes on.
void HelperView::Navigate(const Json::Value& request) {
  const std::string uri = request["uri"].asString();
  if (request["method"].asString() == "POST") {
    // The engine's load request carries no body: a document of the URL's
    // own origin posts it, and its load is not reported.
    m_post = {uri, request["body"].asString()};
    Post();
    return;
  }
  const std::string target = ToLocalUri(uri, m_hosts).value_or(uri);
  WebKitURIRequest* load = webkit_uri_request_new(target.c_str());
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(load)) {
    for (const auto& header : request["headers"]) {
      // An entry counts only as a pair of name and value. Replacing means that the last of several
      // entries with one name wins.
      if (header.size() == 2) soup_message_headers_replace(headers, header[0].asCString(), header[1].asCString());
    }
  }
  webkit_web_view_load_request(m_view, load);
  g_object_unref(load);
}

// Loads the posting document with the target as its base address. State 1 makes OnDecidePolicy
// pass this load unasked and OnLoadChanged keep it quiet. m_post stays filled until the navigation
// completes, because a post refused over its certificate is built from it again.
void HelperView::Post() {
  m_silentLoad = 1;
  webkit_web_view_load_html(m_view, PostingDocument(m_post.first, m_post.second).c_str(), m_post.first.c_str());
}

void HelperView::ApplySettings(const Json::Value& request) {
  WebKitSettings* settings = webkit_web_view_get_settings(m_view);
  webkit_settings_set_enable_javascript(settings, request["script"].asBool());
  // Kept for OnKeyPress, which opens the inspector on F12 only while this is set.
  m_devTools = request["devTools"].asBool();
  webkit_settings_set_enable_developer_extras(settings, m_devTools);
  const std::string agent = request["userAgent"].asString();
  // Null brings back WebKit's default user agent, so an earlier custom one does not stay.
  webkit_settings_set_user_agent(settings, agent.empty() ? nullptr : agent.c_str());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
}

// Starts the script and returns at once. The result follows as a scriptResult report with the
// request's number, by which the engine can match it, since scripts may finish in another order.
void HelperView::RunScript(const Json::Value& request) {
  struct Call {
    int req;
  };
  auto* call = new Call{request["req"].asInt()};
  webkit_web_view_evaluate_javascript(
      m_view, request["code"].asCString(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // Looked up only now, because the view may have been closed while the script ran. The
        // result is still freed in that case, but not reported.
        HelperView* view = Of(WEBKIT_WEB_VIEW(source));
        Json::Value report;
        report["ev"] = "scriptResult";
        report["req"] = call->req;
        report["ok"] = value != nullptr;
        // The text stays null for a script that failed, for undefined and for a value without a
        // JSON form; the ok field tells the failure from the other two.
        std::string json = "null";
        if (value != nullptr && !jsc_value_is_undefined(value)) {
          if (char* text = jsc_value_to_json(value, 0)) {
            json = text;
            g_free(text);
          }
        }
        report["json"] = json;
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        if (view) view->Send(report);
      },
      call);
}

// Gives the HTTP status of the main document, or 0 while there is no response or when the load has
// none. Callers count 0 as failure.
int HelperView::MainStatus() const {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(m_view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  return response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0;
}

// Ends the current navigation, once. WebKit also signals a finish after a failed load, and the
// flag keeps that from being reported as a second end. What was kept for a retry is dropped here,
// as the navigation no longer needs it.
void HelperView::Complete(bool success, int status, int webError) {
  if (m_completed) return;
  m_completed = true;
  m_post = {};
  m_retried.clear();
  SendCompletion(m_navigation, success, status, webError);
}

// Ends the navigation that a newer one pushed aside while it was still open. Zero means that there
// is none, so calling this again does nothing.
void HelperView::CompleteReplaced(bool success, int status, int webError) {
  if (m_replaced == 0) return;
  SendCompletion(m_replaced, success, status, webError);
  m_replaced = 0;
}

// Success always reports error 0, so callers can pass the code for failure without checking first.
void HelperView::SendCompletion(uint64_t navigation, bool success, int status, int webError) {
  Json::Value report;
  report["ev"] = "navigationCompleted";
  report["navigation"] = static_cast<Json::UInt64>(navigation);
  report["success"] = success;
  report["status"] = status;
  report["error"] = success ? 0 : webError;
  Send(report);
}

// Decides over each navigation. New windows and content WebKit cannot show are refused, loads this
// class started itself pass, and the remaining ones are held until the engine's answerNavigation.
// Returning TRUE tells WebKit that the decision is taken or will follow later; FALSE leaves it to
// WebKit.
gboolean HelperView::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
  auto* self = static_cast<HelperView*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = Text(webkit_uri_request_get_uri(request));
  // Lets only the posting document through. In state 2 the next decision, the form's own
  // submission, goes the normal way, so the engine is asked about the post under its real address.
  if (self->m_silentLoad == 1) {
    self->m_silentLoad = 2;
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // This post was already put to the engine before its certificate was refused, so the repeat
  // passes unasked and keeps its navigation number.
  if (self->m_postRetry && uri == self->m_post.first) {
    self->m_postRetry = false;
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The same for a repeated plain load. Clearing the address limits the pass to one use; a later
  // visit to it is put to the engine again.
  if (!self->m_retryUri.empty() && uri == self->m_retryUri) {
    self->m_retryUri.clear();
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A page's own link to a mapped host goes to the local scheme.
  if (const auto local = ToLocalUri(uri, self->m_hosts)) {
    // Dropping this load and starting one under the local address raises a fresh decision, and
    // that one is reported to the engine.
    webkit_policy_decision_ignore(decision);
    webkit_web_view_load_uri(self->m_view, local->c_str());
    return TRUE;
  }
  const bool redirected = webkit_navigation_action_is_redirect(action);
  // A redirect inside an open navigation keeps its number: navigation 3 redirected once is
  // reported twice as 3. A new load during 3 becomes 4, and 3 moves to m_replaced until its end is
  // known.
  if (!redirected || self->m_completed) {
    // One still open is replaced: it ends when its load does, at the latest
    // when the new load starts.
    if (!self->m_completed) {
      // There is room for one replaced navigation, so an older one still waiting is ended before
      // its place is taken.
      self->CompleteReplaced(false, 0, PW::kWebErrorOperationCanceled);
      self->m_replaced = self->m_navigation;
    }
    self->m_navigation = ++self->m_nextNavigation;
    self->m_completed = false;
    self->m_starting = true;
  }
  const int req = ++self->m_nextRequest;
  // The reference keeps the decision open after this handler returns; Answer or the destructor
  // releases it.
  self->m_decisions[req] = WEBKIT_POLICY_DECISION(g_object_ref(decision));
  Json::Value report;
  report["ev"] = "navigationStarting";
  report["req"] = req;
  report["navigation"] = static_cast<Json::UInt64>(self->m_navigation);
  report["uri"] = ToShownUri(uri);
  report["redirected"] = redirected;
  report["user"] = webkit_navigation_action_is_user_gesture(action) != FALSE;
  int kind = static_cast<int>(PW::NavigationKind::NewDocument);
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: kind = static_cast<int>(PW::NavigationKind::BackOrForward); break;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: kind = static_cast<int>(PW::NavigationKind::Reload); break;
    default: break;
  }
  report["kind"] = kind;
  self->Send(report);
  return TRUE;
}

// Turns WebKit's load events into committed and completed reports. Events of the posting document
// are swallowed up to and including its finish, which sets the state back to 0 for the post that
// follows.
void HelperView::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<HelperView*>(data);
  if (self->m_silentLoad != 0) {
    if (event == WEBKIT_LOAD_FINISHED) self->m_silentLoad = 0;
    return;
  }
  // Until the new load has started, a finish still belongs to the one it replaces and completes
  // that with its real status. A start ends the replaced one as cancelled, unless it has ended
  // before.
  if (self->m_starting) {
    if (event == WEBKIT_LOAD_STARTED) {
      self->m_starting = false;
      self->CompleteReplaced(false, 0, PW::kWebErrorOperationCanceled);
    } else if (event == WEBKIT_LOAD_FINISHED) {
      const int status = self->MainStatus();
      self->CompleteReplaced(status > 0 && status < 400, status, PW::kWebErrorUnknown);
    }
    // A commit is reported even now, because the address and history have changed.
    if (event != WEBKIT_LOAD_COMMITTED) return;
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    // The repeated load has delivered a document, so the next finish is its own and counts.
    self->m_retrying = false;
    Json::Value report;
    report["ev"] = "committed";
    report["uri"] = self->ShownUri();
    report["canGoBack"] = webkit_web_view_can_go_back(self->m_view) != FALSE;
    self->Send(report);
  } else if (event == WEBKIT_LOAD_FINISHED && !self->m_retrying) {
    // A finish while m_retrying is set is that of the load the certificate stopped, so it does not
    // get here.
    int status = self->MainStatus();
    // An empty page has no HTTP response, so its status of 0 is replaced to count as success.
    // Other loads succeed from 1 to 399: 304 is a success, 404 is reported as a failure with its
    // status.
    if (status == 0 && self->ShownUri() == "about:blank") status = 200;
    self->Complete(status > 0 && status < 400, status,
                   status == 407 ? PW::kWebErrorValidProxyAuthenticationRequired : PW::kWebErrorUnknown);
  }
}

// TRUE keeps WebKit's own error page away, FALSE lets it appear. So the page shows only when the
// current navigation fails, not when a replaced or repeated load ends.
gboolean HelperView::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* self = static_cast<HelperView*>(data);
  // The load a certificate failed, ended by its retry, is not the navigation.
  if (WebErrorStatusOf(error) == PW::kWebErrorOperationCanceled &&
      (self->m_retrying || (!self->m_retried.empty() && Text(uri) == self->m_retried)))
    return TRUE;
  // The new navigation has not started yet, so the failure is that of the load it replaces.
  if (self->m_starting) {
    self->CompleteReplaced(false, 0, WebErrorStatusOf(error));
    return TRUE;
  }
  self->m_retrying = false;
  self->Complete(false, 0, WebErrorStatusOf(error));
  return FALSE;
}

// Called when a certificate is refused. If the CA file vouches for it, the certificate is allowed
// for that host in the whole context and the address is loaded again; otherwise the navigation
// ends with a certificate error. While an address still waits in m_retryUri, no further retry is
// begun.
gboolean HelperView::OnTlsErrors(WebKitWebView*, gchar* uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                                 gpointer data) {
  auto* self = static_cast<HelperView*>(data);
  const std::string host = HostOf(Text(uri));
  if (self->m_retryUri.empty() && VerifiesAgainstCaFile(certificate, host)) {
    webkit_web_context_allow_tls_certificate_for_host(self->m_context, certificate, host.c_str());
    // Loaded again once the failed load is over.
    self->m_retryUri = Text(uri);
    // Three marks guide the retry: m_retryUri lets its decision pass once, m_retried recognises
    // the cancelled first load by its address, and m_retrying hides that load's finish.
    self->m_retried = self->m_retryUri;
    self->m_retrying = true;
    // The idle call holds a reference on the web view, so the view may be closed before it runs;
    // Of then gives null and only the reference is released.
    g_idle_add(
        [](gpointer view) -> gboolean {
          if (HelperView* self = Of(WEBKIT_WEB_VIEW(view)); self && !self->m_retryUri.empty()) {
            // A refused post is posted again, not fetched.
            if (self->m_post.first == self->m_retryUri) {
              // Cleared because the posting document is decided first and passes by its silent
              // state. The post after it is recognised by m_postRetry together with the address in
              // m_post.
              self->m_retryUri.clear();
              self->m_postRetry = true;
              self->Post();
            } else {
              webkit_web_view_load_uri(self->m_view, self->m_retryUri.c_str());
            }
          }
          g_object_unref(view);
          return G_SOURCE_REMOVE;
        },
        g_object_ref(self->m_view));
    return TRUE;
  }
  self->m_retryUri.clear();
  self->Complete(false, 0, PW::kWebErrorCertificate);
  return TRUE;
}

// Headers go out as a list of pairs, not as an object, so a name that occurs several times, such
// as Set-Cookie, keeps all its values in order. A resource that ended without a response reports
// nothing.
void HelperView::ReportResponse(WebKitURIResponse* response, const std::string& method) {
  if (response == nullptr) return;
  Json::Value report;
  report["ev"] = "response";
  report["uri"] = ToShownUri(Text(webkit_uri_response_get_uri(response)));
  report["method"] = method;
  report["status"] = webkit_uri_response_get_status_code(response);
  Json::Value headers(Json::arrayValue);
  if (SoupMessageHeaders* all = webkit_uri_response_get_http_headers(response)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, all);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value)) {
      Json::Value pair(Json::arrayValue);
      pair.append(name);
      pair.append(value);
      headers.append(pair);
    }
  }
  report["headers"] = headers;
  Send(report);
}

// Follows one resource and reports each response it gets: those that redirect when the next
// request is sent, and the last one when it finishes. Both handlers share one Watch, and only the
// second connection frees it, so it is deleted once.
void HelperView::OnResourceStarted(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest* request,
                                   gpointer data) {
  // The resource may outlive the view: the watch holds the web view weakly.
  struct Watch {
    WebKitWebView* view;
    std::string method;
  };
  const char* method = webkit_uri_request_get_http_method(request);
  auto* watch = new Watch{static_cast<HelperView*>(data)->m_view, method ? method : "GET"};
  // GLib sets the pointer to null when the web view goes, and Of accepts null.
  g_object_add_weak_pointer(G_OBJECT(watch->view), reinterpret_cast<gpointer*>(&watch->view));
  g_signal_connect_data(
      resource, "sent-request",
      G_CALLBACK(+[](WebKitWebResource*, WebKitURIRequest*, WebKitURIResponse* redirected, gpointer w) {
        auto* watch = static_cast<Watch*>(w);
        // The response is null when the request is sent for the first time, and set only when it
        // follows a redirect.
        if (HelperView* view = Of(watch->view); view && redirected) view->ReportResponse(redirected, watch->method);
      }),
      watch, nullptr, GConnectFlags(0));
  g_signal_connect_data(
      resource, "finished",
      G_CALLBACK(+[](WebKitWebResource* resource, gpointer w) {
        auto* watch = static_cast<Watch*>(w);
        if (HelperView* view = Of(watch->view)) view->ReportResponse(webkit_web_resource_get_response(resource), watch->method);
      }),
      watch,
      [](gpointer w, GClosure*) {
        auto* watch = static_cast<Watch*>(w);
        // If the web view is still there, GLib would later write null into the deleted Watch, so
        // the weak pointer is withdrawn first.
        if (watch->view) g_object_remove_weak_pointer(G_OBJECT(watch->view), reinterpret_cast<gpointer*>(&watch->view));
        delete watch;
      },
      GConnectFlags(0));
}

void HelperView::OnCookiesChanged(WebKitCookieManager*, gpointer data) { static_cast<HelperView*>(data)->ReadCookies(true); }

// The change signal does not say which cookie changed, so the whole store is read and CookiesRead
// finds the difference. With report false the result only becomes the base for later comparisons.
void HelperView::ReadCookies(bool report) {
  struct Call {
    WebKitWebView* view;
    bool report;
  };
  webkit_cookie_manager_get_all_cookies(
      Cookies(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GList* cookies = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        // The reference taken for the call keeps the web view valid until here; whether its
        // HelperView still exists is a separate question, which Of answers.
        if (HelperView* self = Of(call->view)) self->CookiesRead(cookies, call->report);
        g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        g_object_unref(call->view);
      },
      new Call{WEBKIT_WEB_VIEW(g_object_ref(m_view)), report});
}

// Compares the store with the last state in m_cookies. Each cookie that is new, changed or gone is
// reported as a response with one Set-Cookie header, carrying the current page's address and
// status.
void HelperView::CookiesRead(GList* cookies, bool report) {
  std::map<std::string, std::string> now;
  for (GList* item = cookies; item != nullptr; item = item->next) {
    auto* cookie = static_cast<SoupCookie*>(item->data);
    // Domain, path and name together identify a cookie, so two of the same name under different
    // paths stay apart. For sid on example.com the key is "example.com / sid".
    const std::string key = Text(soup_cookie_get_domain(cookie)) + " " + Text(soup_cookie_get_path(cookie)) + " " +
                            Text(soup_cookie_get_name(cookie));
    // The full header is compared, so a new expiry or flag counts as a change as much as a new
    // value. The string belongs to the caller and is freed.
    char* header = soup_cookie_to_set_cookie_header(cookie);
    now[key] = Text(header);
    g_free(header);
  }
  std::vector<std::string> headers;
  for (const auto& [key, header] : now) {
    const auto before = m_cookies.find(key);
    if (before == m_cookies.end() || before->second != header) headers.push_back(header);
  }
  for (const auto& [key, header] : m_cookies) {
    if (now.count(key)) continue;
    // Gone: as the header that expires it.
    const auto first = key.find(' '), second = key.find(' ', first + 1);
    // Takes the key apart again at its first two spaces. In "example.com / sid" they stand at 11
    // and 13, which gives the domain example.com, the path / and the name sid.
    const std::string domain = key.substr(0, first), path = key.substr(first + 1, second - first - 1);
    headers.push_back(key.substr(second + 1) + "=; expires=Thu, 01 Jan 1970 00:00:00 GMT; domain=" + domain +
                      "; path=" + path);
  }
  // The state is replaced even when nothing is reported; otherwise the next change would report
  // the same differences again.
  m_cookies = std::move(now);
  if (!report) return;
  for (const auto& header : headers) {
    Json::Value out;
    out["ev"] = "response";
    out["uri"] = ShownUri();
    out["method"] = "GET";
    out["status"] = MainStatus();
    Json::Value pair(Json::arrayValue);
    pair.append("Set-Cookie");
    pair.append(header);
    out["headers"].append(pair);
    Send(out);
  }
}

// The reference and the TRUE together keep the dialog open after this handler returns, so the
// page's script waits until answerDialog closes it. WebKit shows no dialog of its own.
gboolean HelperView::OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<HelperView*>(data);
  int kind = static_cast<int>(PW::ScriptDialogKind::Alert);
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: kind = static_cast<int>(PW::ScriptDialogKind::Confirm); break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: kind = static_cast<int>(PW::ScriptDialogKind::Prompt); break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: kind = static_cast<int>(PW::ScriptDialogKind::BeforeUnload); break;
    default: break;
  }
  const int req = ++self->m_nextRequest;
  self->m_dialogs[req] = webkit_script_dialog_ref(dialog);
  Json::Value report;
  report["ev"] = "dialog";
  report["req"] = req;
  report["kind"] = kind;
  report["uri"] = self->ShownUri();
  report["message"] = Text(webkit_script_dialog_get_message(dialog));
  // WebKit allows this call for prompts only.
  if (kind == static_cast<int>(PW::ScriptDialogKind::Prompt))
    report["default"] = Text(webkit_script_dialog_prompt_get_default_text(dialog));
  self->Send(report);
  return TRUE;
}

gboolean HelperView::OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* challenge, gpointer data) {
  auto* self = static_cast<HelperView*>(data);
  // Only Basic challenges reach the engine, and each once: a retry after a
  // refused answer, like a challenge without an answer, loads on without
  // credentials and ends with the challenge's status.
  if (webkit_authentication_request_get_scheme(challenge) != WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC ||
      webkit_authentication_request_is_retry(challenge)) {
    webkit_authentication_request_authenticate(challenge, nullptr);
    return TRUE;
  }
  const int req = ++self->m_nextRequest;
  // The reference keeps the challenge pending until answerAuthentication or the destructor settles
  // it.
  self->m_challenges[req] = WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(challenge));
  Json::Value report;
  report["ev"] = "authenticate";
  report["req"] = req;
  report["uri"] = ToShownUri(Text(webkit_web_view_get_uri(self->m_view)));
  // Rebuilt in the form of the HTTP header, as WebKit gives only the parts: the realm Files
  // becomes Basic realm="Files".
  report["challenge"] = "Basic realm=\"" + Text(webkit_authentication_request_get_realm(challenge)) + "\"";
  report["proxy"] = webkit_authentication_request_is_for_proxy(challenge) != FALSE;
  report["host"] = Text(webkit_authentication_request_get_host(challenge));
  report["port"] = webkit_authentication_request_get_port(challenge);
  self->Send(report);
  return TRUE;
}

// The reason is not passed on, so a crash, a memory limit and an endWebProcess request are
// reported alike.
void HelperView::OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* self = static_cast<HelperView*>(data);
  Json::Value report;
  report["ev"] = "processFailed";
  report["kind"] = static_cast<int>(PW::ProcessFailedKind::RenderProcessExited);
  self->Send(report);
}

// Passes a message from the page to the engine. Values other than strings are dropped; a string is
// sent on as it is, with the page's address as its source.
void HelperView::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<HelperView*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  Json::Value report;
  report["ev"] = "message";
  report["source"] = self->ShownUri();
  report["json"] = Text(text);
  g_free(text);
  self->Send(report);
}

// Tells the engine of keys that may be shortcuts: anything with Alt or Control, Escape, and the
// function keys F1 (0x70) to F24 (0x87). Plain typing and keys without a code are not reported.
// Except for F12 opening the inspector, the result is FALSE, so the page gets the key as well.
gboolean HelperView::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<HelperView*>(data);
  const unsigned key = VirtualKeyOf(event->keyval);
  if (key == 0x7B && self->m_devTools) {  // F12
    webkit_web_inspector_show(webkit_web_view_get_inspector(self->m_view));
    return TRUE;
  }
  const bool alt = (event->state & GDK_MOD1_MASK) != 0;
  const bool control = (event->state & GDK_CONTROL_MASK) != 0;
  if (key == 0 || !(alt || control || key == 0x1B || (key >= 0x70 && key <= 0x87))) return FALSE;
  Json::Value report;
  report["ev"] = "key";
  report["kind"] = static_cast<int>(alt ? PW::KeyEventKind::SystemKeyDown : PW::KeyEventKind::KeyDown);
  report["key"] = key;
  // Laid out like the lParam of a Windows key message: repeat count 1, the key's hardware code
  // from bit 16, and bit 29 for Alt. Hardware code 38 gives 2490369, and with Alt 539361281.
  report["lparam"] = static_cast<Json::Int64>(1 | (static_cast<int64_t>(event->hardware_keycode) << 16) |
                                               (alt ? (1LL << 29) : 0));
  report["control"] = control;
  report["alt"] = alt;
  self->Send(report);
  return FALSE;
}

// Settles the decision, dialog or challenge held under the request's number. The entry leaves its
// map before WebKit is called, so the answer is given once and the destructor will not settle it
// again. A number that is not found is ignored.
void HelperView::Answer(const std::string& op, const Json::Value& request) {
  const int req = request["req"].asInt();
  if (op == "answerNavigation") {
    auto it = m_decisions.find(req);
    if (it == m_decisions.end()) return;
    WebKitPolicyDecision* decision = it->second;
    m_decisions.erase(it);
    if (request["cancel"].asBool()) {
      webkit_policy_decision_ignore(decision);
      Complete(false, 0, PW::kWebErrorOperationCanceled);
      // The navigation it would have replaced goes on.
      if (m_starting && m_replaced != 0) {
        // If 4 is refused while 3 is still loading, 4 has just been reported as cancelled.
        // Navigation 3 becomes the current one again and is reopened, so that its own finish is
        // reported.
        m_navigation = m_replaced;
        m_completed = false;
        m_replaced = 0;
      }
      // No start follows a refused decision. Left set, the flag would make the next finish count
      // for a replaced navigation.
      m_starting = false;
    } else {
      webkit_policy_decision_use(decision);
    }
    g_object_unref(decision);
  } else if (op == "answerDialog") {
    auto it = m_dialogs.find(req);
    if (it == m_dialogs.end()) return;
    WebKitScriptDialog* dialog = it->second;
    m_dialogs.erase(it);
    const bool accepted = request["accepted"].asBool();
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: webkit_script_dialog_confirm_set_confirmed(dialog, accepted); break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // A refused prompt is closed without a text being set, which keeps it apart from one
        // accepted with an empty text.
        if (accepted) webkit_script_dialog_prompt_set_text(dialog, request["text"].asCString());
        break;
      default: break;
    }
    // Closing is what lets the waiting script go on, so the answer must be set before it.
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  } else if (op == "answerAuthentication") {
    auto it = m_challenges.find(req);
    if (it == m_challenges.end()) return;
    WebKitAuthenticationRequest* challenge = it->second;
    m_challenges.erase(it);
    // The presence of the member decides, not its content, so an empty user name is still an
    // answer. The credential is kept for the session only and not stored for later ones.
    if (request.isMember("user")) {
      WebKitCredential* credential = webkit_credential_new(request["user"].asCString(), request["password"].asCString(),
                                                           WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
      webkit_authentication_request_authenticate(challenge, credential);
      webkit_credential_free(credential);
    } else {
      webkit_authentication_request_authenticate(challenge, nullptr);
    }
    g_object_unref(challenge);
  }
}

}  // namespace WebViewHelper
