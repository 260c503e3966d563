// The statistics receiver, the contact service's guest login, the common
// host's page and the foreign site.
#include "testserver/auth/Exchange.h"
#include "testserver/auth/Pages.h"

#include "testserver/Util.h"

namespace ts::auth {

// Checks the route, then the body, then looks for a session. The session is optional: without a
// live one the record is still stored, just without a userIdNo taken from it.
void ServeStatsHost(Exchange& x) {
  if (x.path != "/v2/statistics/app/history" || x.method != "POST") {
    x.Drain();
    return x.Error(404, "NOT_FOUND", "No such API: " + x.method + " " + x.rawPath);
  }
  json body;
  // A false result means that JsonBody has already sent the refusal, so nothing more may be
  // written to the exchange here.
  if (!x.JsonBody(body, {"appType", "appVersion", "machineId", "modelName", "os", "osVersion"})) return;
  // Checked apart from the names above because this member must also be an array.
  if (!body.contains("installedAppTypes") || !body["installedAppTypes"].is_array())
    return x.Error(400, "INVALID_PARAMETER", "installedAppTypes is missing");
  Session session;
  if (x.SessionOf(&session) == SessionState::Live) body["userIdNo"] = session.userIdNo;
  x.store.AddRecord("statistics", body);
  x.Json(200, json::object());
}

// /v2/unauthorized-guest/rd/{domainId}/call/login?tenantId=&domainId=&hashCode=&instance=&validation=
void ServeContactHost(Exchange& x) {
  if (ServeLandingPage(x)) return;
  const std::string prefix = "/v2/unauthorized-guest/rd/", suffix = "/call/login";
  const std::string& p = x.path;
  // The size test keeps at least one character for the domain and keeps the subtraction below from
  // wrapping. The prefix has 26 characters and the suffix 11, so a path of 37 is refused, while
  // one with D1 between them has 39 and yields substr(26, 2).
  if (x.method != "GET" || p.rfind(prefix, 0) != 0 || p.size() <= prefix.size() + suffix.size() ||
      p.compare(p.size() - suffix.size(), suffix.size(), suffix) != 0) {
    x.Drain();
    return x.Error(404, "NOT_FOUND", "No such API: " + x.method + " " + x.rawPath);
  }
  std::string pathDomain = p.substr(prefix.size(), p.size() - prefix.size() - suffix.size());
  std::string tenant = x.query.Id("tenantId"), domain = x.query.Id("domainId"), resource = x.query.Id("hashCode"),
              instance = x.query.Id("instance");
  // The digest covers the guest prefix and the four values in exactly this order, so whoever
  // builds an invitation has to join them the same way.
  std::string expected = Sha256Hex(x.settings.guestPrefix + tenant + domain + resource + instance);
  if (domain.empty() || pathDomain != domain || x.query.Id("validation") != expected)
    return x.Html(403, MessagePage("Forbidden", "The guest invitation is not valid."));
  // Only the domain and the resource enter the session; tenant and instance count for the
  // validation alone.
  SignIn(x, x.store.NewGuestSession(domain, resource));
}

void ServeCommonHost(Exchange& x) {
  if (x.path == "/proxy/my" && x.method == "GET") return x.Html(200, MessagePage("My account", "Account settings."));
  x.Drain();
  x.Error(404, "NOT_FOUND", "No such page: " + x.method + " " + x.rawPath);
}

// The path is echoed into the page, so a test can tell that its own request arrived here.
void ServeElsewhere(Exchange& x) {
  x.Drain();
  if (x.method != "GET") return x.Error(405, "METHOD_NOT_ALLOWED", "This site only shows pages");
  x.Html(200, MessagePage("Elsewhere", "A foreign site: " + x.path));
}

}  // namespace ts::auth
