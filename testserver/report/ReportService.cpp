/*
 * Plays the receiving end of report uploads: it answers notice requests with a status and body set
 * by the test, keeps files put into a store guarded by Basic authorization, and accepts log
 * uploads. Takes picks the requests, Take answers them, and each one is recorded before its reply
 * goes out, so a test that has the reply finds the entry. HandleControl sets the answers and
 * credentials, reads the record and clears it. Requests and control calls share that state under
 * mu_, and recorded_ wakes a reader waiting for more uploads.
 */
#include "testserver/report/ReportService.h"

#include "testserver/Http.h"
#include "testserver/Util.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <chrono>

namespace ts {

namespace {

const char* const kApis[] = {"CoreDumpApi", "UploadSuccessApi", "SFOLogApi", "LogUploadSuccessApi"};

bool StartsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

bool IsApi(const std::string& path) {
  for (const char* api : kApis)
    if (path == std::string("/api/") + api) return true;
  return false;
}

// Standard Base64 with its "=" padding, as HTTP Basic authorization has it.
std::string PaddedBase64(const std::string& bytes) {
  // Fills up to a multiple of four: one byte encodes to two characters and gets "==". Text that is
  // already padded stays as it is.
  std::string text = Base64Encode(bytes);
  while (text.size() % 4) text += '=';
  return text;
}

}  // namespace

// Take relies on this choice: it treats a GET as a notice, and whatever is not under the log
// prefix as a store request.
bool ReportService::Takes(const std::string& method, const std::string& path) {
  if (method == "GET" && IsApi(path)) return true;
  if ((method == "MKCOL" || method == "PUT") && StartsWith(path, kStorePrefix)) return true;
  return method == "PUT" && StartsWith(path, kLogUploadPrefix);
}

// Locks mu_ itself, so the caller must have released it. Headers are kept as an array of pairs, so
// that repeated names and their order survive.
void ReportService::Record(Poco::Net::HTTPServerRequest& req, const std::string& body, int status) {
  json headers = json::array();
  for (const auto& [name, value] : req) headers.push_back({name, value});
  const std::string& uri = req.getURI();
  const size_t q = uri.find('?');
  json entry = {{"method", req.getMethod()},
                {"requestLine", req.getMethod() + " " + uri + " " + req.getVersion()},
                {"host", req.getHost()},
                {"path", uri.substr(0, q)},
                {"query", q == std::string::npos ? "" : uri.substr(q + 1)},
                {"headers", std::move(headers)},
                {"bodySize", body.size()},
                {"bodyBase64", PaddedBase64(body)},
                {"status", status}};
  {
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(entry));
  }
  recorded_.notify_all();
}

// Gives the HTTP status; the caller holds mu_. Until a control call has set the credentials, every
// request gets 401.
int ReportService::Store(Poco::Net::HTTPServerRequest& req, const std::string& path, const std::string& body) {
  std::string expected = "Basic " + PaddedBase64(user_ + ":" + password_);
  if (!credentialsSet_ || req.get("Authorization", "") != expected) return 401;
  // Trailing slashes are dropped so that "/a/b/" and "/a/b" count as one collection; making it a
  // second time gives 405.
  std::string collection = path;
  while (collection.size() > 1 && collection.back() == '/') collection.pop_back();
  if (req.getMethod() == "MKCOL") return collections_.insert(collection).second ? 201 : 405;
  const bool existed = files_.count(path) != 0;
  files_[path] = body;
  return existed ? 204 : 201;
}

// Judges the query alone. The uploaded bytes do not go into files_, but Take still records them
// with the request.
int ReportService::LogUpload(const std::string& rawQuery) {
  Query query(rawQuery);
  if (query.Text("resourceName").empty() || query.Text("writeMode") != "overWrite") return 400;
  return 201;
}

void ReportService::Take(Poco::Net::HTTPServerRequest& req, const std::string& path, const std::string& rawQuery,
                         const std::string& body, Reply& reply) {
  const std::string& method = req.getMethod();
  if (method == "GET") {
    Notice notice;
    {
      std::lock_guard lock(mu_);
      // Dropping the five characters of "/api/" leaves the key: "/api/SFOLogApi" becomes
      // "SFOLogApi". The notice is copied, so the lock is not held while replying; with none set,
      // a default Notice answers.
      if (auto it = notices_.find(path.substr(5)); it != notices_.end()) notice = it->second;
    }
    Record(req, body, notice.status);
    return reply.Raw(notice.status, "application/json", notice.body);
  }
  int status = 0;
  {
    std::lock_guard lock(mu_);
    status = StartsWith(path, kLogUploadPrefix) ? LogUpload(rawQuery) : Store(req, path, body);
  }
  Record(req, body, status);
  if (status == 401) reply.Response().set("WWW-Authenticate", "Basic realm=\"report\"");
  reply.Raw(status, "text/plain", status >= 400 ? "refused" : "");
}

// Returns false only for a path outside "/control/report/", whose 16 characters are cut off below.
// An unknown request under it is answered with 404 and still counts as handled.
bool ReportService::HandleControl(const std::string& method, const std::string& path, const std::string& rawQuery,
                                  const json& body, Reply& reply) {
  if (!StartsWith(path, "/control/report/")) return false;
  const std::string what = path.substr(16);
  if (what == "notice" && method == "POST") {
    // {"api": name, "status": N, "body": text}
    const std::string api = body.value("api", "");
    bool known = false;
    for (const char* a : kApis) known = known || api == a;
    if (!known) {
      reply.Error(400, "BAD_REQUEST", "api is not a notice");
      return true;
    }
    Notice notice;
    notice.status = body.value("status", 200);
    notice.body = body.value("body", std::string());
    std::lock_guard lock(mu_);
    notices_[api] = notice;
    reply.Json(200, json::object());
  } else if (what == "store" && method == "POST") {
    // {"user": …, "password": …}: the Basic pair the store takes.
    std::lock_guard lock(mu_);
    user_ = body.value("user", "");
    password_ = body.value("password", "");
    credentialsSet_ = true;
    reply.Json(200, json::object());
  } else if (what == "uploads" && method == "GET") {
    Query query(rawQuery);
    size_t atLeast = 0;
    if (query.Has("atLeast")) atLeast = std::stoul(query.Text("atLeast"));
    std::unique_lock lock(mu_);
    // Waits for the total since the last clearing, not for new requests: with atLeast=3 and two
    // recorded, the third ends the wait. After ten seconds it answers with what there is, so the
    // caller must check the count.
    recorded_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() >= atLeast; });
    json out = {{"requests", requests_}, {"collections", json(collections_)}};
    json files = json::object();
    for (const auto& [name, bytes] : files_) files[name] = bytes.size();
    out["files"] = std::move(files);
    lock.unlock();
    reply.Json(200, out);
  } else if ((what == "uploads" && method == "DELETE") || (what == "reset" && method == "POST")) {
    // DELETE forgets only the recorded requests; a reset also drops notices, stored files,
    // collections and credentials, after which the store refuses everything again.
    std::lock_guard lock(mu_);
    requests_.clear();
    if (what == "reset") {
      notices_.clear();
      collections_.clear();
      files_.clear();
      credentialsSet_ = false;
      user_.clear();
      password_.clear();
    }
    reply.Json(200, json::object());
  } else {
    reply.Error(404, "NOT_FOUND", "No such control request: " + method + " " + path);
  }
  return true;
}

}  // namespace ts
