// An HTTP cookie store with the rules of RFC 6265: Set-Cookie parsing,
// domain and path matching, host-only cookies, expiry and Secure. Texts are
// UTF-8 as on the wire; times are seconds since 1970 (UTC). No public-suffix
// list is known: a Domain attribute is taken when the request host lies in
// it and it names more than a single label.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Platform::WebView {

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;  // lowered, without a leading "."
  std::string path = "/";
  bool hostOnly = true;
  bool secure = false;
  bool httpOnly = false;
  std::string sameSite;              // "None", "Lax", "Strict" or "" when not given
  std::optional<int64_t> expires;    // none: a session cookie
  int64_t created = 0;
};

// The parts of a request URL a jar needs.
struct CookieUrl {
  bool secure = false;  // https
  std::string host;     // lowered
  std::string path = "/";
  // "scheme://host[:port]/path..." ; nullopt for another form.
  static std::optional<CookieUrl> Parse(const std::string& url);
};

class CookieJar {
 public:
  // One Set-Cookie header's value, received for the URL. False when it was
  // ignored (no name-value pair, a foreign Domain, a Secure cookie over
  // plain HTTP). An expiry in the past deletes the matching cookie.
  bool SetFromHeader(const CookieUrl& url, const std::string& header, int64_t now);
  // A cookie made by the program; it replaces one of the same name, domain
  // and path. An expiry in the past deletes it.
  void Set(const Cookie& cookie, int64_t now);
  // Cookies a request to the URL carries, longest path first, then oldest
  // (a replaced cookie keeps its place).
  std::vector<Cookie> CookiesFor(const CookieUrl& url, int64_t now);
  // "a=1; b=2" for a Cookie header; "" without cookies.
  std::string CookieHeader(const CookieUrl& url, int64_t now);
  std::vector<Cookie> All(int64_t now);
  void DeleteAll();
  bool Delete(const std::string& name, const std::string& domain, const std::string& path);

 private:
  void PurgeLocked(int64_t now);
  void StoreLocked(Cookie cookie, int64_t now);

  std::mutex m_lock;
  std::vector<Cookie> m_cookies;
};

// RFC 6265 cookie-date; nullopt when it is not one.
std::optional<int64_t> ParseCookieDate(const std::string& text);
bool DomainMatches(const std::string& host, const std::string& domain);
bool PathMatches(const std::string& requestPath, const std::string& cookiePath);

}  // namespace Platform::WebView
