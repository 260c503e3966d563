// The auth host's REST calls: token check, lifetime extension, the access log
// and a Basic-authentication probe. Its pages are in LoginPages.cpp.
#include "testserver/auth/Exchange.h"

#include "testserver/Util.h"

namespace ts::auth {

namespace {

bool StartsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
// The size test keeps the subtraction from wrapping when the suffix is longer than the text.
bool EndsWith(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// returnCode "00" live, "01" expired, "02" unknown or missing.
const char* CodeOf(SessionState s) {
  return s == SessionState::Live ? "00" : s == SessionState::Expired ? "01" : "02";
}

// Answers with HTTP 200 even for an expired or unknown token; only returnCode tells them apart. A
// token in the form wins over the session cookie.
void TokenInfo(Exchange& x) {
  std::string token;
  for (const auto& [name, value] : x.Form())
    if (name == "token") token = value;
  if (token.empty()) token = x.Cookie(x.settings.sessionCookie);
  int64_t remain = 0;
  SessionState state = x.store.Lookup(token, nullptr, &remain);
  // Remaining time is cut to whole seconds, so a live session with 900 ms left reports "00"
  // together with "0".
  x.Json(200, {{"returnCode", CodeOf(state)}, {"expireTime", std::to_string(state == SessionState::Live ? remain : 0)}});
}

// A forced reply, when one is waiting, is used up first and replaces the real extension.
void Refresh(Exchange& x) {
  std::string token = x.Cookie(x.settings.sessionCookie);
  if (auto forced = x.store.TakeForcedRefresh()) {
    // A reply the test chose; the session stays as it is.
    int64_t remain = 0;
    SessionState state = x.store.Lookup(token, nullptr, &remain);
    // A null field means the session's real value. Other values go out with the JSON type the test
    // gave them, so a number can stand where a string is usual.
    json body = {{"returnCode", forced->returnCode.is_null() ? json(CodeOf(state)) : forced->returnCode},
                 {"remainTime", forced->remainTime.is_null() ? json(std::to_string(remain)) : forced->remainTime}};
    // Fields are removed last, so one can be left out even if a value was chosen for it.
    for (const auto& name : forced->missing) body.erase(name);
    return x.Json(forced->status, body);
  }
  int64_t remain = 0;
  if (x.store.Extend(token, remain)) return x.Json(200, {{"returnCode", "00"}, {"remainTime", std::to_string(remain)}});
  // Extend fails alike for expired and unknown tokens; this lookup finds out which of the two it
  // was.
  x.Json(200, {{"returnCode", CodeOf(x.store.Lookup(token))}, {"remainTime", "0"}});
}

// The user in the path must be the one the live session belongs to. The device id arrives
// encrypted and has to open under one of the device keys that WrapDeviceKey handed out and the
// store still keeps.
void AccessLog(Exchange& x, const std::string& userIdNo) {
  Session session;
  if (x.SessionOf(&session) != SessionState::Live || session.userIdNo != userIdNo) {
    x.Drain();
    return x.Error(401, "UNAUTHORIZED", "Authentication failed.");
  }
  json body;
  if (!x.JsonBody(body, {"appType", "appVersion", "deviceId", "modelName", "os", "osVersion"})) return;
  std::string deviceId;
  if (!x.store.DecryptDeviceId(body["deviceId"].get<std::string>(), deviceId))
    return x.Error(400, "INVALID_PARAMETER", "deviceId does not decrypt under an issued device key");
  auto account = x.store.ByUserIdNo(userIdNo);
  // A user without an account, or an account without a device id, is not tied to a device.
  if (account && !account->deviceId.empty() && account->deviceId != deviceId)
    return x.Error(400, "INVALID_PARAMETER", "deviceId is not the user's device");
  json record = body;
  record["userIdNo"] = userIdNo;
  // Replaces the encrypted value copied from the body with the plain id.
  record["deviceId"] = deviceId;
  x.store.AddRecord("accessLogs", record);
  x.Status(204);
}

// Records the credentials it was sent; 200 only for the configured pair.
void BasicProbe(Exchange& x) {
  x.Drain();
  std::string authorization = x.Header("Authorization"), user, password;
  json record = {{"method", x.method}, {"authorization", authorization}};
  std::string decoded;
  // The comparison succeeds only if all six characters are there, so substr(6) stays in range.
  if (EqualsNoCase(authorization.substr(0, 6), "Basic ") && Base64Decode(authorization.substr(6), decoded)) {
    // Only the first colon separates: "ann:a:b" gives user "ann" and password "a:b". Without a
    // colon the whole text is the user.
    size_t colon = decoded.find(':');
    user = decoded.substr(0, colon);
    password = colon == std::string::npos ? "" : decoded.substr(colon + 1);
    record["user"] = user;
    record["password"] = password;
  }
  // Recorded before the check, so that refused attempts can be read back too.
  x.store.AddRecord("basic", record);
  // An empty user is refused even if the configured one is empty.
  if (!user.empty() && user == x.settings.basicUser && password == x.settings.basicPassword)
    return x.Json(200, {{"user", user}});
  x.SetHeader("WWW-Authenticate", "Basic realm=\"kelmo test\", charset=\"UTF-8\"");
  x.Error(401, "UNAUTHORIZED", "Authentication failed.");
}

}  // namespace

// Paths and methods that match no REST call go on to the pages, so a known path with the wrong
// method ends up there as well.
void ServeAuthHost(Exchange& x) {
  const std::string& p = x.path;
  if (p == "/api/tokenInfo/get" && x.method == "POST") return TokenInfo(x);
  if (p == "/api/token/expiretime/refresh" && x.method == "GET") return Refresh(x);
  // 10 and 15 are the lengths of the prefix and the suffix. "/v3/users/42/access-log/app" has 27
  // characters, which leaves 2 for the id "42". The length test demands a non-empty id and keeps
  // prefix and suffix from sharing a slash, as in "/v3/users/access-log/app".
  if (StartsWith(p, "/v3/users/") && EndsWith(p, "/access-log/app") && x.method == "POST" &&
      p.size() > 10 + 15)
    return AccessLog(x, p.substr(10, p.size() - 10 - 15));
  if (p == "/api/basic-auth/check") return BasicProbe(x);
  ServeAuthPages(x);
}

}  // namespace ts::auth
