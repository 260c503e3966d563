// The update service's own port: GET and HEAD of /update/<channel>/<name>
// (documents, packages, signatures; byte ranges) and PUT /update/upload/<name>.
#include "testserver/ByteRange.h"
#include "testserver/Http.h"
#include "testserver/Util.h"
#include "testserver/update/UpdateContext.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Timestamp.h>

#include <fstream>
#include <vector>

namespace ts::update {

namespace {

// Upload checks this after each piece, so a body of exactly 1 GiB passes and reading stops with
// the first piece that goes beyond it.
const int64_t kMaxUpload = int64_t(1) << 30;
const size_t kPiece = 1 << 16;
const std::string kUpdatePrefix = "/update/";
const std::string kUploadPrefix = "/update/upload/";

// A request with neither header has no body; asking first keeps Drain and Upload from reading a
// stream that has no stated end.
bool HasBody(Poco::Net::HTTPServerRequest& req) {
  return req.hasContentLength() || req.getChunkedTransferEncoding();
}

// The factory makes a new handler for each request, so the fields below are the state of one
// request and need neither a lock nor a reset.
class UpdateApiHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit UpdateApiHandler(UpdateContext& c) : c_(c) {}

  void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& res) override {
    std::string uri = req.getURI();
    size_t q = uri.find('?');
    // Without a '?' q is npos and substr takes the whole URI. "/update/a/b?x=1" gives the path
    // "/update/a/b" and the query "x=1". Matching uses the decoded path, while the log keeps the
    // raw one.
    std::string rawPath = uri.substr(0, q);
    path_ = PercentDecode(rawPath, false);
    query_ = q == std::string::npos ? "" : uri.substr(q + 1);
    method_ = req.getMethod();
    // Headers in the order and spelling they came in; a name may repeat.
    json headers = json::array();
    for (const auto& [name, value] : req) headers.push_back({name, value});
    json entry = {{"method", method_},
                  {"path", rawPath},
                  {"query", q == std::string::npos ? "" : uri.substr(q + 1)},
                  {"headers", headers},
                  {"time", RealNowMillis()}};
    Reply reply(req, res);
    // The figures are known only once the reply ends, so the entry is completed and logged here.
    // bodySize_ comes from Drain or Upload. A reply that sent nothing has a LastSendAt of 0 and
    // takes the request's own time instead. The callback refers to entry, which is declared before
    // reply and so outlives it.
    reply.OnEnd([&] {
      entry["status"] = reply.Status();
      entry["bodySize"] = bodySize_;
      entry["bytesSent"] = reply.Written();
      entry["lastSendAt"] = reply.LastSendAt() ? reply.LastSendAt() : entry["time"].get<int64_t>();
      c_.log.Add(std::move(entry));
    });
    try {
      Handle(req, reply);
    } catch (const std::exception& e) {
      // Once the header is out the status can no longer change, so a late exception ends the reply
      // as far as it got.
      if (!res.sent()) reply.Error(500, "INTERNAL_SERVER_ERROR", e.what());
    }
    reply.Finish();
  }

 private:
  void Handle(Poco::Net::HTTPServerRequest& req, Reply& reply) {
    // The kinds act at different points: error and drop answer at once, latency waits and then
    // goes on to the normal reply, and truncate, throttle and corrupt only leave settings that
    // take effect while the body is sent.
    if (auto fault = c_.faults.Take(method_, path_)) {
      if (fault->kind == "latency") {
        // False means the service is stopping, so the reply is dropped rather than holding up the
        // shutdown for the rest of the delay.
        if (!c_.stop.WaitUntil(StopSignal::Clock::now() + std::chrono::milliseconds(fault->latencyMs)))
          return reply.Drop();
      } else if (fault->kind == "error") {
        Drain(req);
        if (fault->hasBody) return reply.Raw(fault->status, "application/json;charset=UTF-8", fault->body);
        return reply.Error(fault->status, fault->code, fault->description);
      } else if (fault->kind == "drop") {
        return reply.Drop();
      } else if (fault->kind == "truncate") {
        reply.SetTruncate(fault->truncateAfter);
      } else if (fault->kind == "throttle") {
        throttle_ = fault->bytesPerSecond;
      } else if (fault->kind == "corrupt") {
        corruptAt_ = fault->offset;
      }
    }
    // The body is read before the notice code runs. If that declines the path, the request ends in
    // the 404 below, and the second Drain adds nothing to bodySize_ because the stream is already
    // at its end.
    if (path_.rfind("/notice/", 0) == 0) {
      Drain(req);
      if (ServeNotices(c_, req, reply, path_, query_)) return;
    }
    // Other methods on an upload path go on to the next branch with "upload" as the channel. A GET
    // there ends in a 404, since Publish and SetChannel refuse that channel name, and a POST gets
    // the 405.
    if (path_.rfind(kUploadPrefix, 0) == 0 && method_ == "PUT") return Upload(req, reply, path_.substr(kUploadPrefix.size()));
    if (path_.rfind(kUpdatePrefix, 0) == 0) {
      std::string rest = path_.substr(kUpdatePrefix.size());
      size_t slash = rest.find('/');
      // Exactly one slash must remain after the prefix: "stable/a.zip" is the channel "stable" and
      // the file "a.zip", while "a/b/c" or "a" alone ends in the 404.
      if (slash != std::string::npos && rest.find('/', slash + 1) == std::string::npos) {
        if (method_ != "GET" && method_ != "HEAD") {
          Drain(req);
          reply.Response().set("Allow", "GET, HEAD");
          return reply.Error(405, "METHOD_NOT_ALLOWED", "Only GET and HEAD are served here");
        }
        return Serve(req, reply, rest.substr(0, slash), rest.substr(slash + 1));
      }
    }
    Drain(req);
    reply.Error(404, "NOT_FOUND", "No such update resource: " + method_ + " " + path_);
  }

  // Reads and forgets a body, so the connection stays usable.
  void Drain(Poco::Net::HTTPServerRequest& req) {
    if (!HasBody(req)) return;
    std::istream& in = req.stream();
    std::vector<char> buf(kPiece);
    // The last read is usually short and sets the stream's fail state, but its bytes still count
    // through gcount before the loop ends.
    while (in) {
      in.read(buf.data(), std::streamsize(buf.size()));
      if (in.gcount() <= 0) break;
      bodySize_ += in.gcount();
    }
  }

  void Serve(Poco::Net::HTTPServerRequest& req, Reply& reply, const std::string& channel, const std::string& name) {
    // The lookup holds a copy of the settings and a share in the blob, so a publish or reset
    // during this reply changes neither.
    Lookup found = c_.store.Find(channel, name);
    if (!found.channelKnown) return reply.Error(404, "NOT_FOUND", "No such channel: " + channel);
    auto& res = reply.Response();
    const ChannelSettings& s = found.settings;
    // The date and cookies are set before the redirect and the missing-file check, so they are in
    // place for those replies too.
    res.set("Date", s.date.empty() ? Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::HTTP_FORMAT)
                                   : s.date);
    for (const auto& cookie : s.setCookies) res.add("Set-Cookie", cookie);
    // The redirect is decided before the blob is looked at, so a channel can redirect names that
    // were never published in it.
    if (!s.redirect.empty()) {
      res.set("Location", s.redirect.back() == '/' ? s.redirect + name : s.redirect);
      return reply.Raw(302, "text/plain", "");
    }
    if (!found.blob) return reply.Error(404, "NOT_FOUND", "No such file: " + channel + "/" + name);
    const Blob& blob = *found.blob;
    // Opened before any header is sent, while a failure can still be answered with a 500.
    std::ifstream in(blob.Path(), std::ios::binary);
    if (!in) return reply.Error(500, "INTERNAL_SERVER_ERROR", "Cannot read " + name);

    ByteRange range = ParseByteRange(req.get("Range", ""), blob.Size());
    res.set("Accept-Ranges", "bytes");
    if (range.kind == RangeKind::Unsatisfiable) {
      res.set("Content-Range", "bytes */" + std::to_string(blob.Size()));
      return reply.Error(416, "RANGE_NOT_SATISFIABLE", "Requested range not satisfiable");
    }
    int status = range.kind == RangeKind::Partial ? 206 : 200;
    // The status is set twice: the log entry reads the Reply's, and the client gets the one in the
    // response.
    reply.SetStatus(status);
    res.setStatusAndReason(Poco::Net::HTTPResponse::HTTPStatus(status));
    res.setContentType(blob.ContentType());
    if (status == 206)
      res.set("Content-Range", "bytes " + std::to_string(range.from) + "-" + std::to_string(range.to) + "/" +
                                   std::to_string(blob.Size()));
    // Both ends of the range are inclusive, so 100 to 199 is 100 bytes.
    int64_t length = range.to - range.from + 1;
    if (s.chunked) res.setChunkedTransferEncoding(true);
    else res.setContentLength64(length);
    std::ostream& out = reply.SendHeader();
    // A HEAD reply has by now sent the same headers as a GET, with the length the body would have.
    if (method_ == "HEAD") return;
    SendBody(reply, out, in, range.from, length);
  }

  // The body bytes [from, from + length) of the file, paced, corrupted or cut
  // as the fault asks.
  void SendBody(Reply& reply, std::ostream& out, std::istream& in, int64_t from, int64_t length) {
    in.seekg(from);
    std::unique_ptr<Pacer> pacer = throttle_ > 0 ? std::make_unique<Pacer>(throttle_, c_.stop) : nullptr;
    std::vector<char> buf(kPiece);
    // sent counts from the start of the range, not of the file. most is at least 1 inside the
    // loop, so n is 0 only when the pacer ends the reply.
    for (int64_t sent = 0; sent < length;) {
      size_t most = size_t(std::min<int64_t>(length - sent, int64_t(kPiece)));
      size_t n = pacer ? pacer->Next(sent, most) : most;
      if (n == 0) return reply.Drop();
      in.read(buf.data(), std::streamsize(n));
      // The header has already announced the body, so a short read drops the reply instead of
      // passing it off as complete.
      if (size_t(in.gcount()) != n) return reply.Drop();
      // The offset counts bytes of this reply: with a range from 1000, offset 5 hits byte 1005 of
      // the file. Offset 70000 falls into the second unpaced piece, where sent is 65536, at index
      // 4464. Inverting all the bits ensures that the byte differs, and the default of -1 never
      // matches.
      if (corruptAt_ >= sent && corruptAt_ < sent + int64_t(n)) buf[size_t(corruptAt_ - sent)] ^= char(0xFF);
      if (!reply.Write(out, buf.data(), n)) return;
      // Without a flush the paced pieces would gather in the stream's buffer and go out in bursts.
      if (pacer) out.flush();
      sent += int64_t(n);
    }
    out.flush();
  }

  // Streams the body to a new file and hashes it on the way, then enters it in the store only
  // after the size and the write have been checked. The body is never held in memory as a whole.
  void Upload(Poco::Net::HTTPServerRequest& req, Reply& reply, const std::string& name) {
    if (!UpdateStore::ValidName(name)) {
      Drain(req);
      return reply.Error(400, "INVALID_PARAMETER", "An upload name is 1 to 128 of A-Z a-z 0-9 . _ -");
    }
    std::string path = c_.store.NewFilePath();
    Digest md5("MD5");
    int64_t received = 0;
    bool failed = false;
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      std::istream& in = req.stream();
      std::vector<char> buf(kPiece);
      try {
        while (HasBody(req) && in && received <= kMaxUpload) {
          in.read(buf.data(), std::streamsize(buf.size()));
          std::streamsize n = in.gcount();
          if (n <= 0) break;
          out.write(buf.data(), n);
          md5.Update(buf.data(), size_t(n));
          received += n;
        }
      } catch (...) {
        // The exception is only noted, so control still reaches the Blob below, whose destructor
        // removes the partial file.
        failed = true;
      }
      // close writes out what is still buffered, so the check after it also catches a disk that
      // fills up at the very end.
      out.close();
      if (!out) failed = true;
    }
    // Made at once, so the file goes again on every failure below.
    auto blob = std::make_shared<Blob>(path, received, "application/octet-stream");
    bodySize_ = received;
    if (received > kMaxUpload) {
      // The rest of the body is still unread and would be taken for the next request if the
      // connection were kept.
      reply.Response().setKeepAlive(false);
      return reply.Error(413, "TOO_LARGE", "An upload is at most 1 GiB");
    }
    // A chunked body announces no total, so there a failed read or write is the only sign of
    // trouble; with a Content-Length the count must match exactly.
    if (failed || (req.hasContentLength() && received != req.getContentLength64()))
      return reply.Error(400, "INCOMPLETE", "The upload body ended early");
    std::string hex = md5.Hex();
    // From here the store shares the blob, which keeps the file alive after this method returns.
    c_.store.StoreUpload(name, blob, hex);
    reply.Json(200, {{"name", name}, {"size", received}, {"md5", hex}});
  }

  UpdateContext& c_;
  std::string method_, path_, query_;
  int64_t bodySize_ = 0;
  int64_t throttle_ = 0;
  // Offset 0 is a valid place to corrupt, so -1 stands for none; for throttle_ the value 0 does.
  int64_t corruptAt_ = -1;
};

class UpdateApiFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit UpdateApiFactory(UpdateContext& c) : c_(c) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new UpdateApiHandler(c_);
  }

 private:
  UpdateContext& c_;
};

}  // namespace

// The factory and its handlers keep a reference to the context, so it must outlive the server that
// uses them.
Poco::Net::HTTPRequestHandlerFactory* NewUpdateApiFactory(UpdateContext& context) {
  return new UpdateApiFactory(context);
}

}  // namespace ts::update
