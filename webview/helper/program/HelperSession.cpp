/*
 * Turns parsed requests into WebKit calls and sends the outcome back as reports. The first init
 * builds the data manager and the web context; until then other requests are dropped. Views are
 * then created into a map by id, and later requests are routed by that id, the cookie ones to the
 * view's cookie manager and the rest to the view itself. Cookie lists arrive asynchronously, so
 * their report leaves in a later turn of the main loop.
 */
#include "webview/helper/program/HelperSession.h"

#include <json/json.h>

#include <string>

namespace WebViewHelper {

namespace {

// Writes the same fields CookieFromJson reads. The expiry is in Unix seconds, or -1 for a session
// cookie; sameSite is 0 for none, 1 for lax and 2 for strict, with 1 for a policy the switch does
// not name.
Json::Value CookieToJson(SoupCookie* cookie) {
  Json::Value out;
  out["name"] = soup_cookie_get_name(cookie);
  out["value"] = soup_cookie_get_value(cookie);
  out["domain"] = soup_cookie_get_domain(cookie);
  out["path"] = soup_cookie_get_path(cookie);
  GDateTime* expires = soup_cookie_get_expires(cookie);
  out["expires"] = expires ? static_cast<double>(g_date_time_to_unix(expires)) : -1.0;
  out["httpOnly"] = soup_cookie_get_http_only(cookie) != FALSE;
  out["secure"] = soup_cookie_get_secure(cookie) != FALSE;
  int sameSite = 1;
  switch (soup_cookie_get_same_site_policy(cookie)) {
    case SOUP_SAME_SITE_POLICY_NONE: sameSite = 0; break;
    case SOUP_SAME_SITE_POLICY_STRICT: sameSite = 2; break;
    default: break;
  }
  out["sameSite"] = sameSite;
  return out;
}

SoupCookie* CookieFromJson(const Json::Value& in) {
  SoupCookie* cookie = soup_cookie_new(in["name"].asCString(), in["value"].asCString(), in["domain"].asCString(),
                                       in["path"].asCString(), -1);
  const double expires = in["expires"].asDouble();
  if (expires >= 0) {
    GDateTime* when = g_date_time_new_from_unix_utc(static_cast<gint64>(expires));
    soup_cookie_set_expires(cookie, when);
    g_date_time_unref(when);
  }
  soup_cookie_set_http_only(cookie, in["httpOnly"].asBool());
  soup_cookie_set_secure(cookie, in["secure"].asBool());
  static const SoupSameSitePolicy kPolicies[] = {SOUP_SAME_SITE_POLICY_NONE, SOUP_SAME_SITE_POLICY_LAX,
                                                 SOUP_SAME_SITE_POLICY_STRICT};
  const int sameSite = in["sameSite"].asInt();
  // The range check keeps the index inside the table: 3 or -1 selects entry 1, lax.
  soup_cookie_set_same_site_policy(cookie, kPolicies[sameSite >= 0 && sameSite <= 2 ? sameSite : 1]);
  return cookie;
}

}  // namespace

HelperSession::~HelperSession() {
  // The views go first, because their destructors still reach the cookie manager through the data
  // manager.
  m_views.clear();
  if (m_context) g_object_unref(m_context);
  if (m_data) g_object_unref(m_data);
}

void HelperSession::Send(Json::Value& report) {
  // The link is destroyed before the session, so main clears it once the loop ends; a report made
  // after that is dropped here.
  if (m_link) m_link->Send(report);
}

void HelperSession::Handle(const Json::Value& request) {
  const std::string op = request["op"].asString();
  if (op == "init") {
    // A repeated init is ignored, so the context that existing views were made in is not replaced.
    if (!m_context) Init(request);
    return;
  }
  if (!m_context) return;
  if (op == "create") {
    Create(request);
    return;
  }
  const auto it = m_views.find(request["view"].asInt());
  if (it == m_views.end()) return;
  if (op == "close") {
    // Erasing the entry destroys the view, which settles its unanswered decisions, dialogs and
    // challenges.
    m_views.erase(it);
  } else if (op == "getCookies" || op == "addCookie" || op == "deleteCookies" || op == "deleteAllCookies") {
    CookieRequest(op, *it->second, request);
  } else {
    it->second->Handle(op, request);
  }
}

// Without a folder the data manager is ephemeral and keeps nothing on disk. With the folder
// /home/u/data, the cache goes to /home/u/data/cache and the cookies to
// /home/u/data/cookies.sqlite. The ready report comes last, after proxy, language and scheme are
// in place.
void HelperSession::Init(const Json::Value& request) {
  const std::string folder = request["dataFolder"].asString();
  if (folder.empty()) {
    m_data = webkit_website_data_manager_new_ephemeral();
  } else {
    const std::string cache = folder + "/cache";
    m_data = webkit_website_data_manager_new("base-data-directory", folder.c_str(), "base-cache-directory",
                                             cache.c_str(), nullptr);
  }
  // With this policy a bad certificate stops the load and raises the signal that
  // HelperView::OnTlsErrors handles.
  webkit_website_data_manager_set_tls_errors_policy(m_data, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  m_context = webkit_web_context_new_with_website_data_manager(m_data);
  // Web processes run in WebKit's sandbox; only a test environment that
  // cannot start it turns it off (through WebKit's own variable).
  webkit_web_context_set_sandbox_enabled(m_context, TRUE);
  webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (!folder.empty())
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(m_data),
                                                 (folder + "/cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  const std::string language = request["language"].asString();
  if (!language.empty()) {
    const gchar* languages[] = {language.c_str(), nullptr};
    webkit_web_context_set_preferred_languages(m_context, languages);
  }
  const Json::Value& proxy = request["proxy"];
  // A mode other than these two, or none at all, leaves the manager's default proxy settings.
  const std::string mode = proxy["mode"].asString();
  if (mode == "none") {
    webkit_website_data_manager_set_network_proxy_settings(m_data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  } else if (mode == "custom") {
    const std::string http = proxy["http"].asString(), https = proxy["https"].asString();
    // The first address is the default for all schemes; a separate https address overrides it for
    // that scheme.
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(http.c_str(), nullptr);
    if (!https.empty()) webkit_network_proxy_settings_add_proxy_for_scheme(settings, "https", https.c_str());
    webkit_website_data_manager_set_network_proxy_settings(m_data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
  }
  // The scheme belongs to the context but the host table to a view, so the callback finds the
  // table through the web view, and gives null once its HelperView is gone.
  RegisterLocalScheme(m_context, [](WebKitWebView* view) -> const LocalHosts* {
    HelperView* owner = HelperView::Of(view);
    return owner ? &owner->Hosts() : nullptr;
  });
  Json::Value report;
  report["ev"] = "ready";
  Send(report);
}

void HelperSession::Create(const Json::Value& request) {
  const int id = request["view"].asInt();
  // An id in use is ignored without a report, so the view it names stays.
  if (m_views.count(id)) return;
  auto view = std::make_unique<HelperView>(m_context, id, request["private"].asBool(),
                                           [this](Json::Value& report) { Send(report); });
  Json::Value report;
  report["ev"] = "created";
  report["view"] = id;
  // Read before the move below, which leaves the local pointer null.
  report["plug"] = static_cast<Json::UInt64>(view->PlugWindow());
  m_views[id] = std::move(view);
  Send(report);
}

// Adding a cookie and clearing all of them are started without a callback and send no report. The
// other two operations share one asynchronous lookup.
void HelperSession::CookieRequest(const std::string& op, HelperView& view, const Json::Value& request) {
  WebKitCookieManager* cookies = view.Cookies();
  if (op == "addCookie") {
    SoupCookie* cookie = CookieFromJson(request["cookie"]);
    webkit_cookie_manager_add_cookie(cookies, cookie, nullptr, nullptr, nullptr);
    soup_cookie_free(cookie);
    return;
  }
  if (op == "deleteAllCookies") {
    // A timespan of 0 clears cookies of any age.
    webkit_website_data_manager_clear(view.Data(), WEBKIT_WEBSITE_DATA_COOKIES, 0, nullptr, nullptr, nullptr);
    return;
  }
  // Listing and deleting by name both start from the cookies of the URL
  // (every cookie for an empty one).
  struct Call {
    HelperSession* session;
    std::string op, name;
    int view, req;
    // Takes over both the call and the list and frees them. Deletion compares the name exactly and
    // sends no report; only getCookies does.
    static void Arrived(Call* call, WebKitCookieManager* manager, GList* list) {
      Json::Value report;
      report["ev"] = "cookies";
      report["view"] = call->view;
      report["req"] = call->req;
      report["list"] = Json::Value(Json::arrayValue);
      for (GList* item = list; item != nullptr; item = item->next) {
        auto* cookie = static_cast<SoupCookie*>(item->data);
        if (call->op == "getCookies") report["list"].append(CookieToJson(cookie));
        else if (call->name == soup_cookie_get_name(cookie))
          webkit_cookie_manager_delete_cookie(manager, cookie, nullptr, nullptr, nullptr);
      }
      g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
      if (call->op == "getCookies") call->session->Send(report);
      delete call;
    }
  };
  // Lives on the heap because the answer comes after this function has returned; Arrived deletes
  // it.
  auto* call = new Call{this, op, request["name"].asString(), request["view"].asInt(), request["req"].asInt()};
  const std::string asked = request["uri"].asString();
  // Pages of a mapped host are loaded under their local address, so the lookup uses that address;
  // others are asked for unchanged.
  const std::string uri = ToLocalUri(asked, view.Hosts()).value_or(asked);
  if (uri.empty()) {
    webkit_cookie_manager_get_all_cookies(
        cookies, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* manager = WEBKIT_COOKIE_MANAGER(source);
          Call::Arrived(static_cast<Call*>(data), manager, webkit_cookie_manager_get_all_cookies_finish(manager, result, nullptr));
        },
        call);
  } else {
    webkit_cookie_manager_get_cookies(
        cookies, uri.c_str(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* manager = WEBKIT_COOKIE_MANAGER(source);
          Call::Arrived(static_cast<Call*>(data), manager, webkit_cookie_manager_get_cookies_finish(manager, result, nullptr));
        },
        call);
  }
}

}  // namespace WebViewHelper
