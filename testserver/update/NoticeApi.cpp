// The notice service's requests on the update port: GET /notice/v1/list
// and /notice/v1/last. A request that says it is signed in must carry the
// seeded session cookie among its cookies.
#include "testserver/Http.h"
#include "testserver/update/UpdateContext.h"

#include <Poco/Net/HTTPServerRequest.h>

namespace ts::update {

namespace {

bool CarriesCookie(const Poco::Net::HTTPServerRequest& req, const std::string& value) {
  const std::string cookies = req.get("Cookie", "");
  for (size_t at = cookies.find('='); at != std::string::npos; at = cookies.find('=', at + 1)) {
    const size_t end = cookies.find(';', at);
    if (cookies.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1) == value) return true;
  }
  return false;
}

}  // namespace

bool ServeNotices(UpdateContext& c, Poco::Net::HTTPServerRequest& req, Reply& reply, const std::string& path,
                  const std::string& rawQuery) {
  if (path != "/notice/v1/list" && path != "/notice/v1/last") return false;
  if (req.getMethod() != "GET") {
    reply.Error(405, "METHOD_NOT_ALLOWED", "Only GET is served here");
    return true;
  }
  const std::string session = c.notices.SessionCookie();
  if (!session.empty() && Query(rawQuery).Text("signedIn") == "1" && !CarriesCookie(req, session)) {
    reply.Error(401, "UNAUTHORIZED", "The session cookie is missing or wrong");
    return true;
  }
  reply.Json(200, path == "/notice/v1/list" ? c.notices.List() : c.notices.Last());
  return true;
}

}  // namespace ts::update
