// One request to the authentication hosts as their handlers see it: which
// host was asked, the path and query as sent and decoded, the cookies, the
// body on demand, and the replies they give (JSON, pages, redirects, cookies).
#pragma once

#include "testserver/Http.h"
#include "testserver/auth/AuthStore.h"

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace Poco::Net {
class HTTPServerRequest;
}

namespace ts::auth {

// The service's virtual hosts, below kelmo.localhost unless said otherwise.
enum class HostKind { Login, Auth, Stats, Contact, Common, Social, Elsewhere, Unknown };

// Classifies a Host header ("auth.kelmo.localhost:8443"); region receives the
// label of a regional auth host ("jp1" of "jp1-auth.").
HostKind ClassifyHost(const std::string& hostHeader, std::string& region);

class Exchange {
 public:
  Exchange(Poco::Net::HTTPServerRequest& req, Reply& reply, AuthStore& store, uint16_t port);

  HostKind host = HostKind::Unknown;
  std::string hostName;  // without the port, lower case
  std::string region;
  std::string method, rawPath, rawQuery, path;  // path: percent-decoded
  Query query;
  AuthStore& store;
  Settings settings;
  int64_t bodySize = 0;

  Poco::Net::HTTPServerRequest& Request() { return req_; }
  std::string Header(const std::string& name) const;
  // The value of a cookie of the request's Cookie headers; empty when absent.
  std::string Cookie(const std::string& name) const;
  // The session named by the session cookie.
  SessionState SessionOf(Session* out = nullptr, int64_t* remain = nullptr);

  // The body, read once (bounded); false when it is too large.
  bool Body(std::string& out);
  void Drain();
  // A JSON object body whose named members are all strings; otherwise answers
  // 400 (413 when too large) and gives false.
  bool JsonBody(json& out, std::initializer_list<const char*> strings);
  // Fields of an application/x-www-form-urlencoded body.
  std::multimap<std::string, std::string> Form();

  // "https://<label>.kelmo.localhost:<port>"
  std::string Origin(const std::string& label) const;
  // The origin of the host that was asked (a regional auth host stays regional).
  std::string SelfOrigin() const;

  void AddCookie(const std::string& name, const std::string& value, int64_t maxAgeSeconds = -1,
                 bool httpOnly = false, const std::string& path = "/");
  void ClearCookie(const std::string& name);
  void Json(int status, const json& body);
  void Error(int status, const std::string& code, const std::string& description);
  void Html(int status, const std::string& page);
  void Redirect(const std::string& location);
  void Status(int status);  // an empty reply
  void SetHeader(const std::string& name, const std::string& value);

  Reply& reply;

 private:
  Poco::Net::HTTPServerRequest& req_;
  uint16_t port_;
  bool bodyRead_ = false;
  bool bodyTooLarge_ = false;
  std::string body_;
};

// The cookies that make a signed-in browser, on a 302 to the success page.
void SignIn(Exchange& x, const Session& session);

// Text safe inside HTML, and a JavaScript string literal safe inside a script.
std::string HtmlEscape(const std::string& text);
std::string JsString(const std::string& text);
// Percent-encodes all but letters, digits, "-._~" and, with keepAt, "@".
std::string QueryEncode(const std::string& text, bool keepAt = false);

// The plain pages where logins and logouts end (mSuccess, mFail); false for other paths.
bool ServeLandingPage(Exchange& x);

// The handlers of each host.
void ServeLoginHost(Exchange& x);
void ServeAuthHost(Exchange& x);
void ServeAuthPages(Exchange& x);  // the login, SSO, social callback and logout pages of the auth host
void ServeSocialHost(Exchange& x);
void ServeStatsHost(Exchange& x);
void ServeContactHost(Exchange& x);
void ServeCommonHost(Exchange& x);
void ServeElsewhere(Exchange& x);

}  // namespace ts::auth
