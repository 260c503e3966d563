// The drive REST API as the client speaks it, on its own loopback port.
#include "testserver/Http.h"

#include "testserver/ByteRange.h"
#include "testserver/Util.h"
#include "testserver/collectors/AnalyticsCollector.h"
#include "testserver/collectors/LogCollector.h"
#include "testserver/report/ReportService.h"

#include <algorithm>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace ts {

namespace {

// 16 MiB, for JSON and collector bodies; uploads are streamed to disk and do not pass this limit.
const size_t kMaxJsonBody = 16 << 20;

bool StartsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
bool EndsWith(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// Empty pieces are dropped: "a,,b" gives "a" and "b", and an empty text gives an empty list. At
// the last piece start becomes size + 1, which ends the loop.
std::vector<std::string> SplitComma(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A request with neither header has no stated end of body, and reading it could wait until the
// client closes the connection.
bool HasBody(Poco::Net::HTTPServerRequest& req) {
  return req.hasContentLength() || req.getChunkedTransferEncoding();
}

// Answers one drive request. handleRequest fills the fields and the log entry, Handle applies
// faults and serves what needs no session, and Route and RouteRl map the path to a DriveStore
// call. Upload and Download move bodies themselves, in pieces and without holding the store's
// lock.
class DriveApiHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit DriveApiHandler(Services& s) : s_(s) {}

  void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& res) override {
    std::string uri = req.getURI();
    size_t q = uri.find('?');
    // The undecoded path is kept for the log and error texts, while routing compares the decoded
    // one.
    rawPath_ = uri.substr(0, q);
    rawQuery_ = q == std::string::npos ? "" : uri.substr(q + 1);
    path_ = PercentDecode(rawPath_, false);
    method_ = req.getMethod();
    json entry = {{"method", method_}, {"path", rawPath_}, {"query", rawQuery_}};
    json headers = json::object();
    // A header that comes twice in the same spelling leaves only its last value in the log.
    for (const auto& [name, value] : req) headers[name] = value;
    entry["headers"] = headers;
    entry["time"] = RealNowMillis();
    Reply reply(req, res);
    // The callback refers to entry and moves from it, so entry is declared before reply and
    // outlives it. Body size and status are filled in here because neither is known when the entry
    // is made.
    reply.OnEnd([&] {
      entry["bodySize"] = bodySize_;
      entry["status"] = reply.Status();
      s_.log.Add(std::move(entry));
    });
    try {
      Handle(req, reply);
    } catch (const std::exception& e) {
      if (!res.sent()) reply.Error(500, "INTERNAL_SERVER_ERROR", e.what());
    }
    reply.Finish();
  }

 private:
  // Reads the whole request body (bounded); the size goes to the log.
  bool ReadBody(Poco::Net::HTTPServerRequest& req, std::string& body) {
    return ReadRequestBody(req, kMaxJsonBody, &body, bodySize_);
  }

  // Reads and forgets the body, so the connection stays usable.
  void Drain(Poco::Net::HTTPServerRequest& req) { ReadRequestBody(req, 0, nullptr, bodySize_); }

  // Sends the error reply itself before returning false, so a caller just returns. Valid JSON that
  // is not an object, such as an array, is refused too.
  bool ParseJsonBody(Poco::Net::HTTPServerRequest& req, Reply& reply, json& out, bool allowEmpty) {
    std::string body;
    if (!ReadBody(req, body)) {
      reply.Error(413, "BAD_REQUEST", "Request body is too large");
      return false;
    }
    if (body.empty() && allowEmpty) {
      out = json::object();
      return true;
    }
    out = json::parse(body, nullptr, false);
    if (out.is_discarded() || !out.is_object()) {
      reply.Error(400, "BAD_REQUEST", "Request body is not a JSON object");
      return false;
    }
    return true;
  }

  // The host is put into the download and upload URLs of replies. A text that is empty, 256 bytes
  // or longer, or holds other characters than a name, address and port need is replaced by the
  // loopback address with the API port.
  std::string Host(Poco::Net::HTTPServerRequest& req) {
    std::string host = req.getHost();
    bool ok = !host.empty() && host.size() < 256;
    for (char c : host)
      if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
        ok = false;
    return ok ? host : "127.0.0.1:" + std::to_string(s_.apiPort);
  }

  // The order matters: faults come first so that they can hit any path, then the services and
  // pictures that need no session, then the session check, and last the drive routes.
  void Handle(Poco::Net::HTTPServerRequest& req, Reply& reply) {
    if (auto fault = s_.faults.Take(method_, path_)) {
      // A held request is answered as usual, once a test releases it.
      if (fault->kind == "hold" && s_.holds)
        reply.BeforeSend([this] { s_.holds->Hold(method_, path_, std::chrono::seconds(120)); });
      // Only sets the rate that BufferSize and Pace work from; the transfer itself goes through
      // the usual code.
      if (fault->kind == "throttle") throttle_ = fault->bytesPerSecond;
      // True means the fault has dealt with the request, so nothing more may be sent for it.
      if (ApplyFault(*fault, reply, [&] { Drain(req); })) return;
    }
    // The collectors take no session: they are other services on this port.
    if (s_.analytics && path_ == AnalyticsCollector::kEventPath && method_ == "POST") {
      std::string body;
      if (!ReadBody(req, body)) return reply.Error(413, "BAD_REQUEST", "Request body is too large");
      return s_.analytics->Take(req, body, reply);
    }
    if (s_.logs && path_ == LogCollector::kBatchPath && method_ == "POST") {
      std::string body;
      if (!ReadBody(req, body)) return reply.Error(413, "BAD_REQUEST", "Request body is too large");
      return s_.logs->Take(req, body, reply);
    }
    if (s_.report && ReportService::Takes(method_, path_)) {
      std::string body;
      // Reports have a body limit of their own instead of kMaxJsonBody.
      if (!ReadRequestBody(req, ReportService::kMaxBody, &body, bodySize_))
        return reply.Error(413, "BAD_REQUEST", "Request body is too large");
      return s_.report->Take(req, path_, rawQuery_, body, reply);
    }
    // Profile pictures are public: any host name of the test domain serves them.
    if (path_.rfind("/images/", 0) == 0 && method_ == "GET") {
      std::string bytes;
      if (!s_.store.Image(path_.substr(8), bytes)) return reply.Error(404, "NOT_FOUND", "No such image");
      return reply.Raw(200, "application/octet-stream", bytes);
    }
    const std::string cookie = req.get("Cookie", "");
    // Either the store's own cookie or the optional authSession hook is enough to let the request
    // pass.
    if (!s_.store.SessionAccepted(cookie) && !(s_.authSession && s_.authSession(cookie))) {
      Drain(req);
      reply.Error(401, "UNAUTHORIZED", "Authentication failed.");
      return;
    }
    // Comes after the session check, so a refused request does not register a client.
    s_.store.NoteClient(req.get("x-addon-client-key", ""), req.clientAddress().host().toString());
    Route(req, reply);
  }

  void Route(Poco::Net::HTTPServerRequest& req, Reply& reply) {
    Query q(rawQuery_);
    const std::string host = Host(req);
    const std::string& m = method_;
    const std::string& p = path_;
    bool ok = true;
    json body;

    if (p == "/upload" && m == "PUT") return Upload(req, reply, q.Id("token"));
    // Has to stand before the plain download, which has the same prefix and would otherwise send
    // the file's content.
    if (StartsWith(p, "/download/") && m == "GET" && q.Text("resourceType") == "thumbnail") {
      std::string png;
      Result r = s_.store.Thumbnail(p.substr(10), png);
      if (r.error) return reply.Send(r);
      return reply.Raw(200, "image/png", png);
    }
    if (StartsWith(p, "/download/") && (m == "GET" || m == "HEAD")) return Download(req, reply, p.substr(10));

    if (p == "/v1/users/me" && m == "GET") {
      std::set<std::string> expand;
      for (const auto& f : SplitComma(q.Text("expandFields"))) expand.insert(f);
      return reply.Send(s_.store.UserMe(expand));
    }
    if (p == "/v1/users/me/quota" && m == "GET") return reply.Send(s_.store.Quota());
    if (p == "/v1/server-time" && m == "GET") return reply.Send(s_.store.ServerTime());
    if (p == "/v1/resource-locations" && m == "GET") return reply.Send(s_.store.ResourceLocations(SplitComma(q.Id("fileIds"))));
    if ((p == "/v1/shared-folders" || p == "/v1/share-drives" || p == "/v1/collabo-drives") && m == "GET") {
      TreeKind kind = p == "/v1/shared-folders" ? TreeKind::SharedFolder
                      : p == "/v1/share-drives" ? TreeKind::ShareDrive : TreeKind::CollaboDrive;
      // The default of 0 asks for no particular count; RootList then uses its configured page size
      // alone.
      int64_t count = q.Int("count", 0, ok);
      if (!ok) return reply.Error(400, "INVALID_PARAMETER", "count must be a number");
      return reply.Send(s_.store.RootList(kind, q.Id("cursor"), int(count)));
    }
    if (p == "/v1/addon-clients" && m == "GET") return reply.Send(s_.store.AddonClients());
    if (p == "/v1/addon-clients/kick-out" && m == "POST") {
      if (!ParseJsonBody(req, reply, body, false)) return;
      std::vector<ChangeNote> notes;
      Result r = s_.store.KickOut(body, notes);
      // KickOut has returned and released the store's mutex, so publishing does not hold up other
      // requests.
      for (const auto& n : notes) s_.push.Publish(n.topic, n.payload.dump());
      return reply.Send(r);
    }
    if (p == "/v1/domain-acl/user/check" && m == "GET")
      return reply.Send(s_.store.DomainAclCheck(q.Text("macAddress"), req.clientAddress().host().toString()));
    if (p == "/a/login/transfer/getCode" && m == "GET") return reply.Send(s_.store.LoginTransferCode());
    if (StartsWith(p, "/v1/users/me/trash-files/") && m == "DELETE")
      return reply.Send(s_.store.PurgeTrash(TreeKind::MyDrive, 0, "", p.substr(25)));
    // The prefix takes 10 characters and "/copy" takes 5. "/v1/files/copy" also matches both tests
    // but has only 14, so the size test keeps the subtraction below from wrapping;
    // "/v1/files/AB/copy" has 17 and gives the id "AB".
    if (StartsWith(p, "/v1/files/") && EndsWith(p, "/copy") && m == "POST" && p.size() > 15) {
      if (!ParseJsonBody(req, reply, body, false)) return;
      return reply.Send(s_.store.Copy(p.substr(10, p.size() - 15), body, host));
    }
    if (StartsWith(p, "/rl/")) return RouteRl(req, reply, q, host);
    NoSuchApi(reply);
  }

  void NoSuchApi(Reply& reply) {
    reply.Error(404, "NOT_FOUND", "No such API: " + method_ + " " + rawPath_);
  }

  void RouteRl(Poco::Net::HTTPServerRequest& req, Reply& reply, const Query& q, const std::string& host) {
    const std::string& p = path_;
    const std::string& m = method_;
    // The number starts at index 4. For "/rl/7/v1/files/X" slash is 5, the number is "7" and rest
    // becomes "/v1/files/X".
    size_t slash = p.find('/', 4);
    if (slash == std::string::npos) return NoSuchApi(reply);
    int rl = 0;
    try {
      size_t used = 0;
      rl = std::stoi(p.substr(4, slash - 4), &used);
      // Refuses a text such as "7x", of which stoi would read only the 7.
      if (used != slash - 4) return NoSuchApi(reply);
    } catch (...) {
      return NoSuchApi(reply);
    }
    std::string rest = p.substr(slash);
    bool caps = q.Text("expandFields").find("capabilities") != std::string::npos;
    bool ok = true;
    json body;

    if (rest == "/v1/files" && m == "GET") {
      // filePath wins over parentFileId. At most one drive id is used, looked for in the order
      // shared folder, share drive, collabo drive; without one the path is in My Drive.
      if (q.Has("filePath")) {
        TreeKind kind = TreeKind::MyDrive;
        std::string driveId;
        if (q.Has("sharedFolderId")) kind = TreeKind::SharedFolder, driveId = q.Id("sharedFolderId");
        else if (q.Has("shareDriveId")) kind = TreeKind::ShareDrive, driveId = q.Id("shareDriveId");
        else if (q.Has("collaboDriveId")) kind = TreeKind::CollaboDrive, driveId = q.Id("collaboDriveId");
        return reply.Send(s_.store.ByPath(rl, q.Text("filePath"), q.Id("parentFileId"), kind, driveId, caps, host));
      }
      if (!q.Has("parentFileId")) return reply.Error(400, "INVALID_PARAMETER", "parentFileId or filePath is required");
      int64_t count = q.Int("count", 100, ok);
      if (!ok) return reply.Error(400, "INVALID_PARAMETER", "count must be a number");
      return reply.Send(s_.store.ListChildren(rl, q.Id("parentFileId"), int(count), q.Id("cursor"), q.Text("fileType"),
                                              q.Text("orderBy"), caps, host));
    }
    if (rest == "/v1/files/search" && m == "GET") return reply.Send(s_.store.Search(rl, q.Text("keyword"), host));

    // Trash of a shared tree: /rl/N/v1/<kind>/<ownId>/trash-files/<id>
    for (auto [prefix, kind] : {std::pair{"/v1/shared-folders/", TreeKind::SharedFolder},
                                std::pair{"/v1/share-drives/", TreeKind::ShareDrive},
                                std::pair{"/v1/collabo-drives/", TreeKind::CollaboDrive}}) {
      if (!StartsWith(rest, prefix)) continue;
      std::string tail = rest.substr(strlen(prefix));
      size_t cut = tail.find("/trash-files/");
      // A matching prefix settles the route: what is not a DELETE below trash-files ends in 404
      // and is not tried further on.
      if (cut == std::string::npos || m != "DELETE") return NoSuchApi(reply);
      // The drive's id ends at the first "/trash-files/", 13 characters long; the item id is all
      // that follows and may hold slashes.
      return reply.Send(s_.store.PurgeTrash(kind, rl, tail.substr(0, cut), tail.substr(cut + 13)));
    }

    if (!StartsWith(rest, "/v1/files/")) return NoSuchApi(reply);
    std::string tail = rest.substr(10);
    // Ids may hold "/", so the operation is read from the right end.
    static const char* kOps[] = {"/path-hierarchy", "/lock", "/createfolder", "/rename",
                                 "/move", "/modifiedFolders", "/updateModifiedTime"};
    std::string op, id = tail;
    // For "ab/cd/rename" the operation is "rename" and the id "ab/cd". An operation text with
    // nothing before it is left as the id.
    for (const char* o : kOps)
      if (EndsWith(tail, o) && tail.size() > strlen(o)) {
        op = o + 1;
        id = tail.substr(0, tail.size() - strlen(o));
        break;
      }
    if (id.empty()) return NoSuchApi(reply);
    // A method that none of these branches takes falls through to the 405 at the end.
    if (op.empty()) {
      if (m == "GET") return reply.Send(s_.store.GetItem(rl, id, caps, host));
      if (m == "DELETE") return reply.Send(s_.store.Delete(rl, id));
      if (m == "POST") {
        if (!ParseJsonBody(req, reply, body, false)) return;
        return reply.Send(s_.store.CheckUpload(rl, id, body, host));
      }
    } else if (op == "path-hierarchy" && m == "GET") {
      return reply.Send(s_.store.PathHierarchy(rl, id));
    } else if (op == "modifiedFolders" && m == "GET") {
      int64_t base = q.Int("baseTime", 0, ok);
      int64_t count = q.Int("count", 1000, ok);
      if (!ok) return reply.Error(400, "INVALID_PARAMETER", "baseTime and count must be numbers");
      return reply.Send(s_.store.ModifiedFolders(rl, id, base, int(count)));
    } else if (op == "lock" && (m == "POST" || m == "DELETE")) {
      // Locking needs no data from the body, but it is still read before the reply.
      Drain(req);
      return reply.Send(s_.store.Lock(rl, id, m == "POST"));
    } else if (m == "POST") {
      if (!ParseJsonBody(req, reply, body, false)) return;
      if (op == "createfolder") return reply.Send(s_.store.CreateFolder(rl, id, body, host));
      if (op == "rename") return reply.Send(s_.store.Rename(rl, id, body, q.Text("suffixOnDuplicate") == "true", host));
      if (op == "move") return reply.Send(s_.store.Move(rl, id, body, host));
      if (op == "updateModifiedTime") return reply.Send(s_.store.UpdateModifiedTime(rl, id, body, host));
    }
    reply.Error(405, "OPERATION_NOT_SUPPORTED", "Method " + m + " is not supported on " + rawPath_);
  }

  // Checks the token, streams the body into a fresh file and lets CommitUpload attach that file to
  // an item. The ticket is used up only by the commit, so a body that breaks off here leaves the
  // token good for another try.
  void Upload(Poco::Net::HTTPServerRequest& req, Reply& reply, const std::string& token) {
    UploadTicket ticket;
    Result r = s_.store.BeginUpload(token, ticket);
    if (r.error) {
      Drain(req);
      return reply.Send(r);
    }
    std::string file = s_.store.NewUploadFile();
    int64_t received = 0;
    bool failed = false;
    {
      // The enclosing block closes the file, and so flushes it, before it is removed or handed to
      // the commit below.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      std::istream& in = req.stream();
      const size_t size = BufferSize();
      char* buf = Buffer(size);
      const auto start = std::chrono::steady_clock::now();
      try {
        while (HasBody(req) && in) {
          Pace(start, received);
          in.read(buf, std::streamsize(size));
          std::streamsize n = in.gcount();
          if (n <= 0) break;
          out.write(buf, n);
          received += n;
        }
      } catch (...) {
        // An exception while reading counts as a broken upload and gives 400 rather than the
        // general 500.
        failed = true;
      }
      if (!out) failed = true;
    }
    bodySize_ = received;
    int64_t declared = req.getContentLength64();
    // A chunked body has no declared length to compare here; CommitUpload still compares the count
    // with the size announced in CheckUpload.
    if (failed || (declared >= 0 && req.hasContentLength() && received != declared)) {
      std::filesystem::remove(file);
      return reply.Error(400, "FILE_INCOMPLETE", "The upload body ended early");
    }
    // From here the store owns the file: it keeps it as content or removes it on refusal.
    reply.Send(s_.store.CommitUpload(token, file, received));
  }

  void Download(Poco::Net::HTTPServerRequest& req, Reply& reply, const std::string& key) {
    BlobRef ref;
    Result r = s_.store.Download(key, ref);
    if (r.error) return reply.Send(r);
    // The range is worked out against the size taken together with the open stream, so both belong
    // to the same version of the file.
    ByteRange range = ParseByteRange(req.get("Range", ""), ref.size);
    if (range.kind == RangeKind::Unsatisfiable) return Unsatisfiable(reply, ref.size);
    bool partial = range.kind == RangeKind::Partial;
    int64_t from = range.from, to = range.to;
    auto& res = reply.Response();
    int status = partial ? 206 : 200;
    reply.SetStatus(status);
    res.setStatusAndReason(Poco::Net::HTTPResponse::HTTPStatus(status));
    res.setContentType("application/octet-stream");
    res.set("Accept-Ranges", "bytes");
    if (partial)
      res.set("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(ref.size));
    // Both ends are included, so "bytes=10-19" has a length of 10.
    int64_t length = ref.size == 0 ? 0 : to - from + 1;
    res.setContentLength64(length);
    std::istream& in = *ref.stream;
    if (method_ == "HEAD") {
      const auto [name, prefix] = s_.store.StorageHashHeader();
      // The stream has not been moved yet, so the hash covers the whole content even if the
      // request has a range. An empty header name turns the hash off.
      if (!name.empty()) res.set(name, prefix + Sha1Hex(in));
      reply.SendHeader();
      return;
    }
    in.seekg(from);
    std::ostream& out = reply.SendHeader();
    const size_t size = BufferSize();
    char* buf = Buffer(size);
    int64_t left = length;
    const auto start = std::chrono::steady_clock::now();
    while (left > 0 && in) {
      Pace(start, length - left);
      // Limited by what is left, since the content usually goes on after the end of a range.
      in.read(buf, std::streamsize(std::min<int64_t>(left, int64_t(size))));
      std::streamsize n = in.gcount();
      if (n <= 0 || !reply.Write(out, buf, size_t(n))) break;
      left -= n;
    }
    out.flush();
  }

  void Unsatisfiable(Reply& reply, int64_t size) {
    // The form with "*" tells the client the real size, so that it can ask again with a range that
    // fits.
    reply.Response().set("Content-Range", "bytes */" + std::to_string(size));
    reply.Error(416, "BAD_REQUEST", "Requested range not satisfiable");
  }

  // A body moves in pieces of this size: smaller when throttled, so the
  // pace stays even.
  size_t BufferSize() const {
    // A throttled piece is an eighth of a second's worth: 80000 bytes per second gives 10000. The
    // clamp keeps it at 1 byte or more for very low rates and at 64 KiB for high ones.
    return size_t(throttle_ > 0 ? std::clamp<int64_t>(throttle_ / 8, 1, 1 << 16) : 1 << 16);
  }

  // The body buffer of this request thread, kept from request to request: a
  // fresh one per request made the allocator grow and trim its heap each time.
  static char* Buffer(size_t size) {
    static thread_local std::vector<char> buffer;
    // Grows but does not shrink. The pointer holds until a call on the same thread asks for more,
    // so a transfer calls this once and keeps the result.
    if (buffer.size() < size) buffer.resize(size);
    return buffer.data();
  }

  // A throttled request's bodies, up and down, go at this pace: sleeps until
  // `moved` bytes are due since `start`.
  void Pace(std::chrono::steady_clock::time_point start, int64_t moved) const {
    if (throttle_ <= 0) return;
    // At 1000 bytes per second, 500 moved bytes are due half a second after start. Counting from
    // start instead of sleeping a fixed time per piece keeps small delays from adding up.
    std::this_thread::sleep_until(start + std::chrono::microseconds(moved * 1000000 / throttle_));
  }

  Services& s_;
  // State of a single request, used without a lock because the factory makes a new handler for
  // each one.
  std::string method_, rawPath_, rawQuery_, path_;
  // Set by ReadRequestBody or Upload and read by the log callback at the end of the reply.
  int64_t bodySize_ = 0;
  int64_t throttle_ = 0;
};

}  // namespace

// A fresh handler is needed each time since its fields hold the request's state; Poco deletes it
// afterwards.
Poco::Net::HTTPRequestHandler* DriveApiFactory::createRequestHandler(const Poco::Net::HTTPServerRequest&) {
  return new DriveApiHandler(s_);
}

}  // namespace ts
