// The auth host's pages: the password form, the confirmation step, the
// external-browser (SSO) return, the social logins' start and return, the
// logout, and the account-recovery page.
#include "testserver/auth/Exchange.h"
#include "testserver/auth/Pages.h"

#include "testserver/Util.h"

#include <algorithm>

namespace ts::auth {

namespace {

const char kIdListCookie[] = "KELMO_LOGIN_ID_LIST";
// Thirty days, or 2,592,000 seconds.
const int64_t kIdListSeconds = 30 * 86400;
const size_t kIdListLength = 5;
const char kFormPath[] = "/login/device/application";

// KELMO_LOGIN_ID_LIST: percent-encoded login ids joined by "|".
std::vector<std::string> ReadIdList(Exchange& x) {
  std::vector<std::string> ids;
  std::string text = x.Cookie(kIdListCookie);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('|', start);
    if (end == std::string::npos) end = text.size();
    // Splitting comes before decoding, so an id may itself contain a bar, sent as "%7C". Empty
    // parts are skipped: "a||b" gives two ids.
    if (end > start) ids.push_back(PercentDecode(text.substr(start, end - start), false));
    start = end + 1;
  }
  return ids;
}

void SetIdList(Exchange& x, const std::vector<std::string>& ids) {
  std::string text;
  // Encoding keeps bars, semicolons and spaces in an id from breaking the list or the cookie; "@"
  // stays readable.
  for (const auto& id : ids) text += (text.empty() ? "" : "|") + QueryEncode(id, true);
  x.AddCookie(kIdListCookie, text, kIdListSeconds);
}

void FormPage(Exchange& x, int status, const std::string& loginParam, const std::string& country,
              const std::string& error) {
  std::vector<std::string> remembered = ReadIdList(x);
  // Sending the same list again restarts its thirty days with every view of the form. It has to
  // happen before Html sends the reply.
  if (!remembered.empty()) SetIdList(x, remembered);
  PasswordForm f;
  f.action = kFormPath;
  f.title = "Sign in";
  f.loginParam = loginParam;
  f.error = error;
  f.remembered = remembered;
  // LoginPost reads this field back, so a phone number is looked up with the same country code
  // after the form is submitted.
  if (!country.empty()) f.hidden.push_back({"countryCode", country});
  x.Html(status, PasswordFormPage(f));
}

// A session for the account, its id first in the remembered list, and the
// redirect to the success page.
void Succeed(Exchange& x, const Account& account) {
  std::vector<std::string> ids = ReadIdList(x);
  std::string name = account.LoginName().empty() ? account.phone : account.LoginName();
  // Removing the name before putting it in front avoids duplicates. With a, b, c, d, e remembered,
  // a login as c gives c, a, b, d, e, and a login as f gives f, a, b, c, d, dropping the oldest.
  ids.erase(std::remove(ids.begin(), ids.end(), name), ids.end());
  ids.insert(ids.begin(), name);
  if (ids.size() > kIdListLength) ids.resize(kIdListLength);
  // Must come before SignIn, whose redirect sends the headers.
  SetIdList(x, ids);
  SignIn(x, x.store.NewSession(account));
}

void Fail(Exchange& x) { x.Redirect("/login/device/mFail"); }

// The account a one-time ticket names.
std::optional<Account> TicketAccount(Exchange& x, const std::optional<json>& ticket) {
  // A ticket that could not be taken and one whose account is not found both end as nullopt, so
  // callers have a single failure path.
  if (!ticket) return std::nullopt;
  return x.store.ByUserIdNo(ticket->value("userIdNo", ""));
}

void LoginForm(Exchange& x) {
  std::string loginParam = x.query.Text("loginParam"), country = x.query.Text("countryCode");
  if (x.query.Text("isExternalBrowser") != "true") return FormPage(x, 200, loginParam, country, "");
  // The login continues in the system browser; it comes back through the
  // program's URI scheme with a one-time key K that the program signs.
  auto account = x.store.FindLogin(loginParam, country);
  if (!account) return FormPage(x, 200, loginParam, country, "No such account.");
  // The ticket ties K to this account. ServeAuthPages takes it back through TakeSignedSsoKey at
  // /login/device/sso, and no password is asked on that way.
  std::string k = x.store.IssueTicket("sso", {{"userIdNo", account->userIdNo}});
  x.Redirect(x.settings.uriScheme + "://login?result=0&redirecturl=" + x.SelfOrigin() + "/login/device/sso?key=" + k);
}

void LoginPost(Exchange& x) {
  std::string loginParam, password, country;
  // When a field is sent twice, the last value wins, since the multimap keeps equal names in
  // order.
  for (const auto& [name, value] : x.Form()) {
    if (name == "loginParam") loginParam = value;
    if (name == "password") password = value;
    if (name == "countryCode") country = value;
  }
  auto account = x.store.FindLogin(loginParam, country);
  // An account without a password cannot sign in here, even with an empty field. An unknown id and
  // a wrong password give the same message.
  if (!account || account->password != password || password.empty())
    return FormPage(x, 200, loginParam, country, "The ID or password is incorrect.");
  if (!account->confirm.empty()) {
    // No session exists yet. The ticket remembers that the password was right, so
    // /login/device/continue can finish the login without it.
    std::string ticket = x.store.IssueTicket("confirm", {{"userIdNo", account->userIdNo}});
    return x.Html(200, ConfirmPage(account->confirm, "/login/device/continue?ticket=" + ticket, kFormPath));
  }
  Succeed(x, *account);
}

void SocialStart(Exchange& x, const std::string& provider) {
  // The state travels to the social host and back, and SocialReturn accepts it only once.
  std::string state = x.store.IssueTicket("social-state", {{"provider", provider}});
  x.Redirect(x.Origin("social") + "/oauth/authorize?response_type=code&client_id=kelmo-" + provider +
             "&redirect_uri=" + QueryEncode(x.SelfOrigin() + "/login/snslogin/callback") + "&state=" + state);
}

void SocialReturn(Exchange& x) {
  std::string state = x.query.Id("state");
  auto code = x.store.TakeTicket("social-code", x.query.Id("code"));
  // The code is taken first and is spent even when the login then fails. It must have been issued
  // for this very state; on a mismatch the state's own ticket is not taken, because the last test
  // is not reached.
  if (!code || code->value("state", "") != state || !x.store.TakeTicket("social-state", state)) return Fail(x);
  auto account = TicketAccount(x, code);
  if (!account) return Fail(x);
  Succeed(x, *account);
}

void Logout(Exchange& x) {
  std::string token = x.Cookie(x.settings.sessionCookie);
  // Without a session to end, the cookies are left as they are.
  if (!x.store.End(token)) return x.Redirect("/logout/mFail");
  // The region cookie and the remembered ids are not cleared, so the form can still offer those
  // ids after a logout.
  for (const std::string& name : {x.settings.sessionCookie, x.settings.checkCookie, std::string("kelmo_ses")})
    x.ClearCookie(name);
  x.Redirect("/logout/mSuccess");
}

}  // namespace

bool ServeLandingPage(Exchange& x) {
  if (x.method != "GET") return false;
  if (x.path == "/login/device/mSuccess") x.Html(200, MessagePage("Signed in", "You are signed in."));
  else if (x.path == "/login/device/mFail") x.Html(200, MessagePage("Sign-in failed", "The sign-in failed."));
  else if (x.path == "/logout/mSuccess") x.Html(200, MessagePage("Signed out", "You are signed out."));
  else if (x.path == "/logout/mFail") x.Html(200, MessagePage("Sign-out failed", "There was no session."));
  else return false;
  return true;
}

void ServeAuthPages(Exchange& x) {
  const std::string& p = x.path;
  if (ServeLandingPage(x)) return;
  if (p == kFormPath && x.method == "GET") return LoginForm(x);
  if (p == kFormPath && x.method == "POST") return LoginPost(x);
  // The form's POST is matched above this point because LoginPost still needs the body, which is
  // drained here. All routes below are GET only.
  if (x.method != "GET") {
    x.Drain();
    return x.Error(404, "NOT_FOUND", "No such page: " + x.method + " " + x.rawPath);
  }
  if (p == "/login/device/continue") {
    // Taking the ticket uses it up, so loading the same address again leads to the failure page.
    auto account = TicketAccount(x, x.store.TakeTicket("confirm", x.query.Id("ticket")));
    return account ? Succeed(x, *account) : Fail(x);
  }
  if (p == "/login/device/sso") {
    auto account = TicketAccount(x, x.store.TakeSignedSsoKey(x.query.Id("key")));
    return account ? Succeed(x, *account) : Fail(x);
  }
  if (p == "/login/snslogin/ribbo") return SocialStart(x, "ribbo");
  if (p == "/login/snslogin/tavvo") return SocialStart(x, "tavvo");
  if (p == "/login/snslogin/callback") return SocialReturn(x);
  if (p == "/logout/mLogout") return Logout(x);
  if (p == "/view/find/id")
    return x.Html(200, MessagePage("Find your ID", "Return to: " + x.query.Text("accessUrl")));
  x.Error(404, "NOT_FOUND", "No such page: " + x.method + " " + x.rawPath);
}

}  // namespace ts::auth
