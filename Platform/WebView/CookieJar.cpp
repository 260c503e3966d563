/*
 * Turns Set-Cookie values and program-made cookies into normalized records and picks those a given
 * request carries. SetFromHeader needs a CookieUrl from Parse, and both it and Set end in
 * StoreLocked, where a cookie is added, replaces its match or deletes it. The read methods drop
 * expired cookies before answering and return copies, so callers work outside the lock. The caller
 * passes the current time in; no clock is read here. Methods named Locked expect m_lock to be held
 * already, and the mutex isn't recursive.
 */
#include "Platform/WebView/CookieJar.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <limits>

namespace Platform::WebView {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for the negative char values that
// UTF-8 bytes can have.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A loose test: a leading "[" marks IPv6, and digits and dots alone count as IPv4 without checking
// the number of parts or their range.
bool IsIpAddress(const std::string& host) {
  if (!host.empty() && host.front() == '[') return true;
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

// The directory of the request path (RFC 6265 5.1.4).
std::string DefaultPath(const std::string& path) {
  // "/a/b" gives "/a", while "/a" and "/" both give "/", so the result is never empty.
  if (path.empty() || path.front() != '/') return "/";
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The gap between 0x2F and 0x3B leaves digits and ":" out of the delimiters, so "10:18:14" stays
// one token while "06-Nov-94" splits into three.
bool Delimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// Leading digits of a token: between min and max of them, then anything
// but a digit.
std::optional<int> Digits(const std::string& token, std::size_t min, std::size_t max, std::size_t* used = nullptr) {
  std::size_t n = 0;
  while (n < token.size() && std::isdigit(static_cast<unsigned char>(token[n]))) ++n;
  // A longer run of digits fails instead of being cut, so "2021" can't pass as a day. The upper
  // limit also keeps std::stoi within range.
  if (n < min || n > max) return std::nullopt;
  if (used) *used = n;
  return std::stoi(token.substr(0, n));
}

}  // namespace

// Tokens may come in nearly any order: each is offered to time, day, month and year in turn, and
// the first unfilled field that accepts it keeps it. Tokens that fit nowhere, such as "Wed" or
// "GMT", are skipped.
std::optional<int64_t> ParseCookieDate(const std::string& text) {
  std::vector<std::string> tokens;
  std::string current;
  for (char c : text) {
    if (Delimiter(static_cast<unsigned char>(c))) {
      if (!current.empty()) tokens.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) tokens.push_back(current);

  std::optional<int> hour, minute, second, day, month, year;
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  for (const std::string& token : tokens) {
    // Time has to be tried before day, because Digits ignores what follows the number and would
    // read "10:18:14" as day 10.
    if (!hour) {
      // hh:mm:ss, each one or two digits.
      std::size_t a = 0, b = 0, c = 0;
      auto h = Digits(token, 1, 2, &a);
      if (h && a < token.size() && token[a] == ':') {
        auto m = Digits(token.substr(a + 1), 1, 2, &b);
        // For "10:18:14" a and b are both 2, so the second colon is at index 5 and the seconds
        // start at 6.
        if (m && a + 1 + b < token.size() && token[a + 1 + b] == ':') {
          auto s = Digits(token.substr(a + 2 + b), 1, 2, &c);
          if (s) {
            hour = h, minute = m, second = s;
            continue;
          }
        }
      }
    }
    if (!day) {
      if (auto d = Digits(token, 1, 2)) {
        day = d;
        continue;
      }
    }
    if (!month && token.size() >= 3) {
      const std::string prefix = Lower(token.substr(0, 3));
      bool found = false;
      for (int i = 0; i < 12; ++i)
        if (prefix == kMonths[i]) month = i + 1, found = true;
      if (found) continue;
    }
    if (!year) {
      if (auto y = Digits(token, 2, 4)) {
        year = y;
        continue;
      }
    }
  }
  // Minute and second are set together with hour, so testing hour covers all three.
  if (!hour || !day || !month || !year) return std::nullopt;
  int y = *year;
  // Two-digit years pivot at 70: 94 becomes 1994 and 69 becomes 2069. A three-digit year stays as
  // it is and fails the 1601 limit below.
  if (y >= 70 && y <= 99) y += 1900;
  if (y >= 0 && y <= 69) y += 2000;
  if (*day < 1 || *day > 31 || y < 1601 || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  // timegm reads the fields as UTC; mktime would shift the result by the local time zone.
  const int64_t seconds = static_cast<int64_t>(timegm(&tm));
  // timegm rolls an impossible day (31 February) over into the next month.
  std::tm check{};
  const time_t back = static_cast<time_t>(seconds);
  gmtime_r(&back, &check);
  if (check.tm_mday != *day) return std::nullopt;
  return seconds;
}

bool DomainMatches(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  // An IP address has no parent domains, so it matches only by equality. The size test keeps the
  // subtraction below from wrapping.
  if (IsIpAddress(host) || host.size() <= domain.size()) return false;
  // The dot before the suffix is required: "a.example.com" matches "example.com", but
  // "badexample.com" doesn't.
  return host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

bool PathMatches(const std::string& requestPath, const std::string& cookiePath) {
  if (requestPath == cookiePath) return true;
  if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  // The prefix must end at a segment border: "/docs" covers "/docs/x" but not "/docsx". Equal
  // paths have already returned, so the index is inside requestPath. cookiePath must not be empty;
  // the jar stores paths that start with "/".
  return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

std::optional<CookieUrl> CookieUrl::Parse(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return std::nullopt;
  CookieUrl out;
  const std::string name = Lower(url.substr(0, scheme));
  if (name != "http" && name != "https") return std::nullopt;
  out.secure = name == "https";
  std::size_t hostStart = scheme + 3;
  std::size_t hostEnd = url.find_first_of("/?#", hostStart);
  std::string authority = url.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  // No host, no URL.
  if (authority.empty()) return std::nullopt;
  // An IPv6 literal contains colons itself, so it is cut at its bracket and not at the first ":".
  // The brackets stay part of the host.
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    out.host = authority.substr(0, close + 1);
  } else {
    out.host = authority.substr(0, authority.find(':'));
  }
  if (out.host.empty()) return std::nullopt;
  out.host = Lower(out.host);
  // When "?" or "#" directly follows the host, the path keeps its default "/".
  if (hostEnd != std::string::npos && url[hostEnd] == '/') {
    const std::size_t pathEnd = url.find_first_of("?#", hostEnd);
    out.path = url.substr(hostEnd, pathEnd == std::string::npos ? std::string::npos : pathEnd - hostEnd);
  }
  return out;
}

bool CookieJar::SetFromHeader(const CookieUrl& url, const std::string& header, int64_t now) {
  const std::size_t semicolon = header.find(';');
  const std::string pair = header.substr(0, semicolon);
  // Only the first "=" separates, so "a=b=c" is name "a" with value "b=c".
  const std::size_t equals = pair.find('=');
  if (equals == std::string::npos) return false;
  Cookie cookie;
  cookie.name = Trim(pair.substr(0, equals));
  cookie.value = Trim(pair.substr(equals + 1));
  if (cookie.name.empty()) return false;

  std::optional<int64_t> maxAge, expires;
  std::string domain;
  bool pathSet = false;
  std::size_t start = semicolon == std::string::npos ? header.size() : semicolon + 1;
  // Attributes are read left to right and a later valid one overrides an earlier one. Unknown
  // names and unusable Expires, Max-Age or Path values are skipped without rejecting the cookie.
  while (start < header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    const std::string attribute = header.substr(start, end - start);
    start = end + 1;
    const std::size_t eq = attribute.find('=');
    const std::string key = Lower(Trim(attribute.substr(0, eq)));
    const std::string value = eq == std::string::npos ? std::string() : Trim(attribute.substr(eq + 1));
    if (key == "expires") {
      if (auto date = ParseCookieDate(value)) expires = date;
    } else if (key == "max-age") {
      const bool negative = !value.empty() && value.front() == '-';
      const std::string digits = negative ? value.substr(1) : value;
      // At most 17 digits are taken, which fits int64_t and leaves room for adding now.
      if (!digits.empty() && digits.size() < 18 && digits.find_first_not_of("0123456789") == std::string::npos) {
        const int64_t seconds = std::stoll(digits);
        // Zero or a negative age becomes the smallest time, which counts as expired whatever now
        // is.
        maxAge = negative || seconds == 0 ? std::numeric_limits<int64_t>::min() : now + seconds;
      }
    } else if (key == "domain") {
      domain = value;
    } else if (key == "path") {
      if (!value.empty() && value.front() == '/') {
        cookie.path = value;
        pathSet = true;
      }
    } else if (key == "secure") {
      cookie.secure = true;
    } else if (key == "httponly") {
      cookie.httpOnly = true;
    } else if (key == "samesite") {
      const std::string lowered = Lower(value);
      if (lowered == "none") cookie.sameSite = "None";
      else if (lowered == "strict") cookie.sameSite = "Strict";
      else if (lowered == "lax") cookie.sameSite = "Lax";
    }
  }
  // Max-Age wins over Expires, whichever came first in the header.
  if (maxAge) cookie.expires = maxAge;
  else if (expires) cookie.expires = expires;
  if (!pathSet) cookie.path = DefaultPath(url.path);

  if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
  domain = Lower(domain);
  if (domain.empty()) {
    cookie.hostOnly = true;
    cookie.domain = url.host;
  } else {
    // A single label such as "com" is refused for "a.com", but "localhost" is accepted from the
    // host "localhost" itself.
    if (!DomainMatches(url.host, domain) || (domain.find('.') == std::string::npos && domain != url.host))
      return false;
    cookie.hostOnly = false;
    cookie.domain = domain;
  }
  if (cookie.secure && !url.secure) return false;
  std::lock_guard lock(m_lock);
  StoreLocked(std::move(cookie), now);
  return true;
}

// Brings the copy into the form the lookups compare against: lowered domain without its dot, and
// an absolute path. A leading dot also turns hostOnly off.
void CookieJar::Set(const Cookie& cookie, int64_t now) {
  Cookie copy = cookie;
  if (!copy.domain.empty() && copy.domain.front() == '.') {
    copy.domain.erase(0, 1);
    copy.hostOnly = false;
  }
  copy.domain = Lower(copy.domain);
  if (copy.path.empty() || copy.path.front() != '/') copy.path = "/";
  std::lock_guard lock(m_lock);
  StoreLocked(std::move(copy), now);
}

// Name, domain and path identify a cookie; hostOnly isn't part of the key, so a host-only and a
// domain cookie can replace each other.
void CookieJar::StoreLocked(Cookie cookie, int64_t now) {
  cookie.created = now;
  auto same = std::find_if(m_cookies.begin(), m_cookies.end(), [&](const Cookie& c) {
    return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
  });
  const bool expired = cookie.expires && *cookie.expires <= now;
  if (same != m_cookies.end()) {
    if (expired) {
      m_cookies.erase(same);
      return;
    }
    // Keeping the first creation time preserves the cookie's position in the CookiesFor order.
    cookie.created = same->created;
    *same = std::move(cookie);
    return;
  }
  if (!expired) m_cookies.push_back(std::move(cookie));
}

void CookieJar::PurgeLocked(int64_t now) {
  std::erase_if(m_cookies, [&](const Cookie& c) { return c.expires && *c.expires <= now; });
}

std::vector<Cookie> CookieJar::CookiesFor(const CookieUrl& url, int64_t now) {
  std::lock_guard lock(m_lock);
  PurgeLocked(now);
  std::vector<Cookie> out;
  for (const Cookie& c : m_cookies) {
    const bool domainOk = c.hostOnly ? url.host == c.domain : DomainMatches(url.host, c.domain);
    if (domainOk && PathMatches(url.path, c.path) && (!c.secure || url.secure)) out.push_back(c);
  }
  // Creation times are whole seconds, so ties are common; the stable sort leaves those in
  // insertion order.
  std::stable_sort(out.begin(), out.end(), [](const Cookie& a, const Cookie& b) {
    if (a.path.size() != b.path.size()) return a.path.size() > b.path.size();
    return a.created < b.created;
  });
  return out;
}

std::string CookieJar::CookieHeader(const CookieUrl& url, int64_t now) {
  std::string header;
  // CookiesFor takes the lock itself, so locking here as well would deadlock.
  for (const Cookie& c : CookiesFor(url, now)) {
    if (!header.empty()) header += "; ";
    header += c.name + "=" + c.value;
  }
  return header;
}

std::vector<Cookie> CookieJar::All(int64_t now) {
  std::lock_guard lock(m_lock);
  PurgeLocked(now);
  return m_cookies;
}

void CookieJar::DeleteAll() {
  std::lock_guard lock(m_lock);
  m_cookies.clear();
}

// The domain may be given with or without its dot and in any case, but name and path must match
// exactly.
bool CookieJar::Delete(const std::string& name, const std::string& domain, const std::string& path) {
  std::lock_guard lock(m_lock);
  const std::string lowered = Lower(domain.empty() || domain.front() != '.' ? domain : domain.substr(1));
  return std::erase_if(m_cookies, [&](const Cookie& c) {
           return c.name == name && c.domain == lowered && c.path == path;
         }) > 0;
}

}  // namespace Platform::WebView
