/*
 * Connects the engine's UTF-16 WebCookie interface to the UTF-8 CookieJar, converting in both
 * directions and supplying the current time. A leading dot in WebCookie's domain corresponds to
 * hostOnly being false in the jar. Changes reach the jar before the call returns, whereas
 * GetCookies reads at once but hands its result to m_post.
 */
#include <ctime>

#include "Platform/Text/CodePage.h"
#include "Platform/WebView/CookieJar.h"
#include "Platform/WebView/Engine.h"
#include "Platform/WebView/ThreadPost.h"

namespace Platform::WebView {

namespace {

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

WebCookie FromJar(const Cookie& cookie) {
  WebCookie out;
  out.name = Utf8ToUtf16(cookie.name);
  out.value = Utf8ToUtf16(cookie.value);
  // Puts back the dot that the jar strips, so a cookie read here can be passed to
  // AddOrUpdateCookie with the same scope.
  out.domain = Utf8ToUtf16(cookie.hostOnly ? cookie.domain : "." + cookie.domain);
  out.path = Utf8ToUtf16(cookie.path);
  out.expires = cookie.expires ? static_cast<double>(*cookie.expires) : -1;
  out.isHttpOnly = cookie.httpOnly;
  out.isSecure = cookie.secure;
  // "Lax" and a missing SameSite both keep WebCookie's default, Lax.
  if (cookie.sameSite == "None") out.sameSite = WebCookie::SameSite::None;
  else if (cookie.sameSite == "Strict") out.sameSite = WebCookie::SameSite::Strict;
  return out;
}

}  // namespace

CookieManager::CookieManager(std::shared_ptr<CookieJar> jar, std::shared_ptr<ThreadPost> post)
    : m_jar(std::move(jar)), m_post(std::move(post)) {}

// Only fills a value; nothing is stored until it goes to AddOrUpdateCookie. Expiry and flags keep
// their defaults, which makes it a session cookie.
WebCookie CookieManager::CreateCookie(const std::u16string& name, const std::u16string& value,
                                      const std::u16string& domain, const std::u16string& path) const {
  WebCookie cookie;
  cookie.name = name;
  cookie.value = value;
  cookie.domain = domain;
  cookie.path = path.empty() ? u"/" : path;
  return cookie;
}

HRESULT CookieManager::AddOrUpdateCookie(const WebCookie& cookie) {
  std::string domain = Utf16ToUtf8(cookie.domain);
  // The scope has to be read before the dot is erased, since Set then sees a bare domain and
  // leaves hostOnly alone.
  const bool hostOnly = domain.empty() || domain[0] != '.';
  if (!hostOnly) domain.erase(0, 1);
  for (auto& c : domain) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Checked after the dot is gone, so a domain of "." is refused too.
  if (cookie.name.empty() || domain.empty()) return E_INVALIDARG;
  Cookie stored;
  stored.name = Utf16ToUtf8(cookie.name);
  stored.value = Utf16ToUtf8(cookie.value);
  stored.domain = domain;
  stored.hostOnly = hostOnly;
  stored.path = cookie.path.empty() ? "/" : Utf16ToUtf8(cookie.path);
  stored.secure = cookie.isSecure;
  stored.httpOnly = cookie.isHttpOnly;
  stored.sameSite = cookie.sameSite == WebCookie::SameSite::None     ? "None"
                    : cookie.sameSite == WebCookie::SameSite::Strict ? "Strict"
                                                                     : "Lax";
  // Negative means session. Zero is a real time, 1970, so the jar treats the cookie as expired and
  // deletes its match.
  if (!cookie.isSession()) stored.expires = static_cast<int64_t>(cookie.expires);
  m_jar->Set(stored, Now());
  return S_OK;
}

void CookieManager::GetCookies(const std::u16string& uri,
                               std::function<void(HRESULT, std::vector<WebCookie>)> done) {
  if (!done) return;
  std::vector<Cookie> cookies;
  HRESULT hr = S_OK;
  if (uri.empty()) {
    cookies = m_jar->All(Now());
  } else if (const auto url = CookieUrl::Parse(Utf16ToUtf8(uri))) {
    cookies = m_jar->CookiesFor(*url, Now());
  } else {
    hr = E_INVALIDARG;
  }
  std::vector<WebCookie> out;
  for (const auto& cookie : cookies) out.push_back(FromJar(cookie));
  // A URL that doesn't parse is also reported through the post, with E_INVALIDARG and an empty
  // list, so done isn't called directly from here.
  m_post->Post([done = std::move(done), hr, out = std::move(out)]() mutable { done(hr, std::move(out)); });
}

void CookieManager::DeleteCookies(const std::u16string& name, const std::u16string& uri) {
  const auto url = CookieUrl::Parse(Utf16ToUtf8(uri));
  if (!url) return;
  const std::string wanted = Utf16ToUtf8(name);
  // Works on a copied list, so Delete can take the jar's lock. Only cookies the URL would be sent
  // are considered: a Secure one survives an http URL, while same-named cookies on several
  // matching paths all go.
  for (const auto& cookie : m_jar->CookiesFor(*url, Now()))
    if (cookie.name == wanted) m_jar->Delete(cookie.name, cookie.domain, cookie.path);
}

// Clears the whole jar, including cookies stored by others that share it.
void CookieManager::DeleteAllCookies() { m_jar->DeleteAll(); }

}  // namespace Platform::WebView
