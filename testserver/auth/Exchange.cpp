/*
 * Turns one Poco request into the host, path, query and cookies that handlers read, and turns
 * their answers into calls on the shared Reply. The constructor parses all of this up front except
 * the body, which is read on first demand and then kept. It also copies the settings, so one
 * request uses the same cookie names and domain throughout even if they change in the store
 * meanwhile. Cookies and headers go onto the response first, so handlers must add them before the
 * call that sends the reply. The free functions at the end escape text for HTML, scripts and
 * queries.
 */
#include "testserver/auth/Exchange.h"

#include "testserver/Util.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

namespace ts::auth {

namespace {

const char kDomain[] = ".kelmo.localhost";
const size_t kMaxBody = size_t(1) << 20;

bool EndsWith(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

}  // namespace

HostKind ClassifyHost(const std::string& hostHeader, std::string& region) {
  std::string host = ToLowerAscii(hostHeader);
  size_t colon = host.rfind(':');
  // A host with a bracket, as in an IPv6 literal, is left whole, since its last colon may belong
  // to the address.
  if (colon != std::string::npos && host.find(']') == std::string::npos) host.resize(colon);
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host == "www.elsewhere.localhost") return HostKind::Elsewhere;
  if (!EndsWith(host, kDomain)) return HostKind::Unknown;
  // sizeof counts the terminating NUL, hence the minus one. kDomain begins with its dot, so
  // "auth.kelmo.localhost" leaves just "auth".
  std::string label = host.substr(0, host.size() - (sizeof kDomain - 1));
  if (label == "login") return HostKind::Login;
  if (label == "auth") return HostKind::Auth;
  if (label == "stats") return HostKind::Stats;
  if (label == "contact") return HostKind::Contact;
  if (label == "common") return HostKind::Common;
  if (label == "social") return HostKind::Social;
  // "jp1-auth" gives region "jp1", while a bare "-auth" or a second hyphen, as in "a-b-auth", ends
  // as Unknown. region is written only here, so the plain auth host leaves it untouched.
  if (EndsWith(label, "-auth") && label.size() > 5) {
    std::string r = label.substr(0, label.size() - 5);
    for (char c : r)
      if (!isalnum(static_cast<unsigned char>(c))) return HostKind::Unknown;
    region = r;
    return HostKind::Auth;
  }
  return HostKind::Unknown;
}

Exchange::Exchange(Poco::Net::HTTPServerRequest& req, Reply& r, AuthStore& s, uint16_t port)
    : query(""), store(s), settings(s.GetSettings()), reply(r), req_(req), port_(port) {
  std::string uri = req.getURI();
  size_t q = uri.find('?');
  rawPath = uri.substr(0, q);
  rawQuery = q == std::string::npos ? "" : uri.substr(q + 1);
  // Splitting comes before decoding, so an encoded "%3F" stays in the path instead of starting a
  // query.
  path = PercentDecode(rawPath, false);
  query = Query(rawQuery);
  method = req.getMethod();
  host = ClassifyHost(req.getHost(), region);
  hostName = ToLowerAscii(req.getHost());
  size_t colon = hostName.rfind(':');
  if (colon != std::string::npos) hostName.resize(colon);
}

std::string Exchange::Header(const std::string& name) const { return req_.get(name, ""); }

std::string Exchange::Cookie(const std::string& name) const {
  // Equal header names are adjacent in Poco's collection, so walking on from the first hit also
  // covers repeated Cookie headers. The first cookie with the exact name wins: in a=1; KD_SES="t1"
  // the second pair loses its leading space and its quotes and gives t1.
  for (auto it = req_.find("Cookie"); it != req_.end() && EqualsNoCase(it->first, "Cookie"); ++it) {
    const std::string& text = it->second;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(';', start);
      if (end == std::string::npos) end = text.size();
      std::string pair = text.substr(start, end - start);
      size_t b = pair.find_first_not_of(' ');
      if (b != std::string::npos) pair = pair.substr(b);
      size_t eq = pair.find('=');
      if (eq != std::string::npos && pair.substr(0, eq) == name) {
        std::string value = pair.substr(eq + 1);
        while (!value.empty() && value.back() == ' ') value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return value;
      }
      start = end + 1;
    }
  }
  return "";
}

SessionState Exchange::SessionOf(Session* out, int64_t* remain) {
  return store.Lookup(Cookie(settings.sessionCookie), out, remain);
}

bool Exchange::Body(std::string& out) {
  if (!bodyRead_) {
    // Set before reading, because the request stream can be consumed only once; later calls get
    // the kept text and the same verdict.
    bodyRead_ = true;
    bodyTooLarge_ = !ReadRequestBody(req_, kMaxBody, &body_, bodySize);
    if (bodyTooLarge_) Drain();
  }
  out = body_;
  return !bodyTooLarge_;
}

// On false the error reply has already been sent, so the caller must return without answering
// again.
bool Exchange::JsonBody(json& out, std::initializer_list<const char*> strings) {
  std::string text;
  if (!Body(text)) {
    Error(413, "BAD_REQUEST", "Request body is too large");
    return false;
  }
  // With exceptions off, malformed text parses to a discarded value, which is not an object
  // either, so it takes the same 400 path as an array or a number.
  out = json::parse(text, nullptr, false);
  if (!out.is_object()) {
    Error(400, "INVALID_PARAMETER", "The body is not a JSON object");
    return false;
  }
  for (const char* name : strings)
    if (!out.contains(name) || !out[name].is_string()) {
      Error(400, "INVALID_PARAMETER", std::string(name) + " is missing");
      return false;
    }
  return true;
}

// Keeps nothing and leaves bodyRead_ alone, so a handler that drains must not ask for the body
// afterwards.
void Exchange::Drain() { ReadRequestBody(req_, 0, nullptr, bodySize); }

std::multimap<std::string, std::string> Exchange::Form() {
  std::string text;
  Body(text);
  std::multimap<std::string, std::string> out;
  // Fields are split while still encoded, so a "%26" inside a value does not end it. Repeated
  // names are all kept, in the order sent.
  for (const auto& [name, raw] : SplitRawQuery(text)) out.emplace(name, PercentDecode(raw, true));
  return out;
}

std::string Exchange::Origin(const std::string& label) const {
  return "https://" + label + kDomain + ":" + std::to_string(port_);
}

std::string Exchange::SelfOrigin() const { return "https://" + hostName + ":" + std::to_string(port_); }

void Exchange::AddCookie(const std::string& name, const std::string& value, int64_t maxAgeSeconds, bool httpOnly,
                         const std::string& cookiePath) {
  std::string text = name + "=" + value + "; Domain=" + settings.cookieDomain + "; Path=" + cookiePath + "; Secure";
  // A negative age leaves Max-Age out, which makes a cookie that lasts until the browser closes;
  // zero would be written and delete it at once.
  if (maxAgeSeconds >= 0) text += "; Max-Age=" + std::to_string(maxAgeSeconds);
  if (httpOnly) text += "; HttpOnly";
  reply.Response().add("Set-Cookie", text);
}

// Browsers match a cookie by name, domain and path, so these must equal what AddCookie sent. A
// cookie added under a path other than "/" is not removed by this.
void Exchange::ClearCookie(const std::string& name) {
  reply.Response().add("Set-Cookie", name + "=; Domain=" + settings.cookieDomain +
                                         "; Path=/; Secure; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
}

void Exchange::Json(int status, const json& body) { reply.Json(status, body); }

void Exchange::Error(int status, const std::string& code, const std::string& description) {
  reply.Error(status, code, description);
}

void Exchange::Html(int status, const std::string& page) { reply.Raw(status, "text/html;charset=UTF-8", page); }

void Exchange::Redirect(const std::string& location) {
  reply.Response().set("Location", location);
  Html(302, "<!DOCTYPE html><a href=\"" + HtmlEscape(location) + "\">continue</a>\n");
}

void Exchange::Status(int status) {
  reply.SetStatus(status);
  auto& res = reply.Response();
  res.setStatusAndReason(Poco::Net::HTTPResponse::HTTPStatus(status));
  // A 204 must not carry a Content-Length; other statuses state zero so that the client does not
  // wait for a body.
  if (status != 204) res.setContentLength(0);
  reply.SendHeader().flush();
}

void Exchange::SetHeader(const std::string& name, const std::string& value) { reply.Response().set(name, value); }

void SignIn(Exchange& x, const Session& s) {
  const Settings& st = x.settings;
  // Only the session token is hidden from page scripts. None of the four cookies has an age, as
  // the session's lifetime is kept in the store.
  x.AddCookie(st.sessionCookie, s.token, -1, true);
  x.AddCookie(st.checkCookie, s.check);
  x.AddCookie("kelmo_ses", s.kelmoSes);
  x.AddCookie("KELMO_RE_LOC", st.region);
  x.Redirect("/login/device/mSuccess?email=" + QueryEncode(s.email, true) + "&domainId=" + QueryEncode(s.domainId) +
             "&userIdNo=" + QueryEncode(s.userIdNo));
}

std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string JsString(const std::string& text) {
  // dump adds the surrounding quotes and escapes quotes and backslashes. The replace handler
  // substitutes U+FFFD for invalid UTF-8, where the default would throw.
  std::string quoted = json(text).dump(-1, ' ', false, json::error_handler_t::replace), out;
  for (char c : quoted) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

std::string QueryEncode(const std::string& text, bool keepAt) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // unsigned char keeps bytes above 0x7F positive for isalnum and the shift; UTF-8 "é" becomes
  // %C3%A9.
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keepAt && c == '@')) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace ts::auth
