// The control API that tests use to set up and inspect the drive.
#include "testserver/Http.h"

#include "testserver/Util.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <vector>

namespace ts {

namespace {

// 256 MiB, far above the drive API's own limit, since a seed can carry file content inside its
// JSON.
const size_t kMaxBody = size_t(256) << 20;

class ControlApiHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit ControlApiHandler(Services& s) : s_(s) {}

  // json::exception derives from std::exception, so it has to be caught first to give 400 for a
  // badly typed body instead of 500. Once a header has gone out no second reply can start, hence
  // the sent() checks.
  void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& res) override {
    Reply reply(req, res);
    try {
      Handle(req, reply);
    } catch (const json::exception& e) {
      if (!res.sent()) reply.Error(400, "BAD_REQUEST", e.what());
    } catch (const std::exception& e) {
      if (!res.sent()) reply.Error(500, "INTERNAL_SERVER_ERROR", e.what());
    }
  }

 private:
  void Handle(Poco::Net::HTTPServerRequest& req, Reply& reply) {
    std::string uri = req.getURI();
    size_t qpos = uri.find('?');
    // The split at "?" comes before decoding, so an encoded question mark stays part of the path.
    // Without a query qpos is npos and substr takes the whole URI.
    std::string path = PercentDecode(uri.substr(0, qpos), false);
    Query q(qpos == std::string::npos ? "" : uri.substr(qpos + 1));
    const std::string m = req.getMethod();

    std::string text;
    if (req.hasContentLength() || req.getChunkedTransferEncoding()) {
      std::istream& in = req.stream();
      char buf[65536];
      while (in) {
        in.read(buf, sizeof buf);
        if (in.gcount() <= 0) break;
        // Tested before the append, so text does not grow past the limit even for a chunked body
        // that declares no length.
        if (text.size() + size_t(in.gcount()) > kMaxBody) return reply.Error(413, "BAD_REQUEST", "Request body is too large");
        text.append(buf, size_t(in.gcount()));
      }
    }
    // With exceptions turned off, a syntax error gives a discarded value, which the next line
    // answers with 400. An empty body counts as an empty object.
    json body = text.empty() ? json::object() : json::parse(text, nullptr, false);
    if (body.is_discarded()) return reply.Error(400, "BAD_REQUEST", "Request body is not JSON");

    if (path == "/control/health" && m == "GET") return reply.Json(200, {{"ok", true}});
    if (path == "/control/seed" && m == "POST") {
      // Faults, holds and the log are dealt with before the store is seeded, so this happens even
      // when the seed itself is refused.
      s_.faults.Clear();
      if (s_.holds) s_.holds->Release(std::nullopt);
      s_.log.Clear();
      return reply.Send(s_.store.Seed(body));
    }
    if (path == "/control/tree" && m == "GET") return reply.Json(200, s_.store.Dump());
    if (path == "/control/file" && m == "GET") {
      BlobRef ref;
      Result r = s_.store.ReadFile(q.Has("path") ? q.Text("path") : q.Id("id"), ref);
      if (r.error) return reply.Send(r);
      auto& res = reply.Response();
      reply.SetStatus(200);
      res.setContentType("application/octet-stream");
      res.setContentLength64(ref.size);
      std::ostream& out = reply.SendHeader();
      std::vector<char> buf(1 << 16);
      // ref.size bounds the copy, so no more than the declared content length is written; a short
      // read or a failed write ends it early.
      for (int64_t left = ref.size; left > 0 && *ref.stream;) {
        ref.stream->read(buf.data(), std::streamsize(std::min<int64_t>(left, int64_t(buf.size()))));
        std::streamsize n = ref.stream->gcount();
        if (n <= 0 || !reply.Write(out, buf.data(), size_t(n))) break;
        left -= n;
      }
      out.flush();
      return;
    }
    if ((path == "/control/change" || path == "/control/lock") && m == "POST") {
      std::vector<ChangeNote> notes;
      Result r = path == "/control/change" ? s_.store.Change(body, notes) : s_.store.SetLock(body, notes);
      bool published = !notes.empty();
      // Publish stands left of && so that it runs for each note even after one has failed. The
      // store's mutex is already released here. Without notes, published is false.
      for (const auto& n : notes) published = s_.push.Publish(n.topic, n.payload.dump()) && published;
      if (!r.error) r.body["published"] = published;
      return reply.Send(r);
    }
    if (path == "/control/quota" && m == "POST") return reply.Send(s_.store.SetQuota(body));
    if (path == "/control/clock" && m == "POST") return reply.Send(s_.store.SetClock(body));
    if (path == "/control/config" && m == "POST") return reply.Send(s_.store.SetConfig(body));
    if (path == "/control/image" && m == "POST") return reply.Send(s_.store.SetImage(body));
    // When no hold service is set, this path and the release below fall through to the modules and
    // then to the 404.
    if (path == "/control/held" && m == "GET" && s_.holds) {
      bool ok = true;
      const int64_t atLeast = q.Int("atLeast", 0, ok);
      if (!ok || atLeast < 0) return reply.Error(400, "BAD_REQUEST", "atLeast must be a count");
      return reply.Json(200, s_.holds->Held(size_t(atLeast), std::chrono::seconds(10)));
    }
    if (path == "/control/release" && m == "POST" && s_.holds) {
      std::optional<int64_t> id;
      // An id that is missing or not an integer leaves the optional empty, which is the same call
      // the seed makes.
      if (body.contains("id") && body["id"].is_number_integer()) id = body["id"].get<int64_t>();
      return reply.Json(200, {{"released", s_.holds->Release(id)}});
    }
    if (path == "/control/faults" && ReplyFaultsControl(reply, s_.faults, m, q.Text("append") == "true", body)) return;
    if (path == "/control/requests") {
      // ?atLeast=N waits (boundedly) until N requests are logged: a request
      // is logged just before the end of its reply is sent.
      bool ok = true;
      const int64_t atLeast = q.Int("atLeast", 0, ok);
      if (ReplyLogControl(reply, s_.log, m, ok && atLeast > 0 ? size_t(atLeast) : 0)) return;
    }
    if (path == "/control/publish" && m == "POST") {
      bool ok = s_.push.Publish(body.value("topic", ""), body.value("message", json::object()).dump());
      return reply.Json(ok ? 200 : 503, {{"published", ok}});
    }
    // Modules are asked in order and the first one returning true has answered; the paths tested
    // above take precedence over them.
    for (ControlModule* module : s_.modules)
      if (module->HandleControl(m, path, qpos == std::string::npos ? "" : uri.substr(qpos + 1), body, reply)) return;
    reply.Error(404, "NOT_FOUND", "No such control API: " + m + " " + path);
  }

  Services& s_;
};

}  // namespace

// Poco's server deletes the handler after the request, so a bare new is right here.
Poco::Net::HTTPRequestHandler* ControlApiFactory::createRequestHandler(const Poco::Net::HTTPServerRequest&) {
  return new ControlApiHandler(s_);
}

}  // namespace ts
