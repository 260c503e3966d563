// The social account service: an OAuth authorize page that hands over to its
// login page, which sends the browser back to the auth host with a code.
#include "testserver/auth/Exchange.h"
#include "testserver/auth/Pages.h"

#include "testserver/Util.h"

namespace ts::auth {

namespace {

// The three values that travel through the whole sign-in: from the authorize query to the login
// query, then into hidden fields and back with the post. No step stores them on the server before
// a code is issued.
struct AuthorizeRequest {
  std::string clientId, redirectUri, state;
  // Encoding keeps a return address with its own & or = together as one parameter. The response
  // type is written as a constant because the authorize step accepts no other.
  std::string Query() const {
    return "response_type=code&client_id=" + QueryEncode(clientId) + "&redirect_uri=" + QueryEncode(redirectUri) +
           "&state=" + QueryEncode(state);
  }
};

// Only the service's own clients, returning to an auth host of kelmo.localhost.
bool Acceptable(const AuthorizeRequest& r) {
  if (r.clientId != "kelmo-ribbo" && r.clientId != "kelmo-tavvo") return false;
  const std::string scheme = "https://";
  if (r.redirectUri.rfind(scheme, 0) != 0 || r.state.empty()) return false;
  // The host runs up to the first slash and includes a port if there is one. An address without a
  // slash after the host makes the whole rest the host and is refused by the last test below.
  std::string rest = r.redirectUri.substr(scheme.size());
  std::string host = rest.substr(0, rest.find('/')), region;
  return ClassifyHost(host, region) == HostKind::Auth && rest.find('/') != std::string::npos;
}

void LoginPage(Exchange& x, const AuthorizeRequest& r, const std::string& loginParam, const std::string& error) {
  PasswordForm f;
  f.action = "/oauth/login";
  f.title = "Social sign in";
  f.loginParam = loginParam;
  f.error = error;
  // These names must match the ones the POST branch of ServeSocialHost reads, or the submitted
  // request comes back incomplete and is refused.
  f.hidden = {{"client_id", r.clientId}, {"redirect_uri", r.redirectUri}, {"state", r.state}};
  x.Html(200, PasswordFormPage(f));
}

}  // namespace

// Handles three pairs of path and method; other requests fall through to the 404 at the end.
// Acceptable runs again at each step, since the values come from the browser each time.
void ServeSocialHost(Exchange& x) {
  AuthorizeRequest r{x.query.Text("client_id"), x.query.Text("redirect_uri"), x.query.Text("state")};
  if (x.path == "/oauth/authorize" && x.method == "GET") {
    if (!Acceptable(r) || x.query.Text("response_type") != "code")
      return x.Html(400, MessagePage("Bad request", "Unknown client or return address."));
    return x.Redirect("/oauth/login?" + r.Query());
  }
  if (x.path == "/oauth/login" && x.method == "GET") {
    if (!Acceptable(r)) return x.Html(400, MessagePage("Bad request", "Unknown client or return address."));
    return LoginPage(x, r, "", "");
  }
  if (x.path == "/oauth/login" && x.method == "POST") {
    std::string loginParam, password;
    // Drops what the query gave, so a post counts only by its form fields. A field left out stays
    // empty, which Acceptable refuses. If a name is repeated, the last value wins.
    r = {};
    for (const auto& [name, value] : x.Form()) {
      if (name == "loginParam") loginParam = value;
      if (name == "password") password = value;
      if (name == "client_id") r.clientId = value;
      if (name == "redirect_uri") r.redirectUri = value;
      if (name == "state") r.state = value;
    }
    if (!Acceptable(r)) return x.Html(400, MessagePage("Bad request", "Unknown client or return address."));
    auto account = x.store.FindLogin(loginParam, "");
    // An unknown account, an empty password and a wrong one give the same text, so the page does
    // not tell which it was. The form returns with the typed account and the same hidden values,
    // ready for another try.
    if (!account || password.empty() || account->password != password)
      return LoginPage(x, r, loginParam, "The ID or password is incorrect.");
    // The ticket records the state beside the user, tying the code to the request it was issued
    // for.
    std::string code = x.store.IssueTicket("social-code", {{"userIdNo", account->userIdNo}, {"state", r.state}});
    return x.Redirect(r.redirectUri + "?code=" + code + "&state=" + QueryEncode(r.state));
  }
  x.Drain();
  x.Error(404, "NOT_FOUND", "No such page: " + x.method + " " + x.rawPath);
}

}  // namespace ts::auth
