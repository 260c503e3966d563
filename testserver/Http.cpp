/*
 * Parses query values, reads request bodies and sends replies that can be delayed, cut or dropped
 * on demand. Json, Error and Send all end in Raw, which sends the header block with SendHeader and
 * the body with Write. Both of these work out whether the reply is about to end and run the end
 * hook before the final bytes go out. A cut armed by ApplyFault takes effect later, in Write,
 * which then calls Drop.
 */
#include "testserver/Http.h"

#include "testserver/Util.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureStreamSocket.h>

#include <chrono>
#include <thread>

namespace ts {

Query::Query(const std::string& raw) : raw_(SplitRawQuery(raw)) {}

std::string Query::Id(const std::string& name) const {
  auto it = raw_.find(name);
  return it == raw_.end() ? std::string() : PercentDecode(it->second, false);
}

std::string Query::Text(const std::string& name) const {
  auto it = raw_.find(name);
  return it == raw_.end() ? std::string() : PercentDecode(it->second, true);
}

// ok is only ever set to false, so the caller sets it to true first and can pass one flag through
// several calls. An absent value leaves it alone; 12x clears it, because only two of the three
// characters were used.
int64_t Query::Int(const std::string& name, int64_t def, bool& ok) const {
  auto it = raw_.find(name);
  if (it == raw_.end()) return def;
  std::string text = PercentDecode(it->second, true);
  try {
    size_t used = 0;
    int64_t v = std::stoll(text, &used);
    if (used == text.size()) return v;
  } catch (...) {
  }
  ok = false;
  return def;
}

void Reply::Raw(int status, const std::string& contentType, const std::string& body) {
  status_ = status;
  res_.setStatusAndReason(Poco::Net::HTTPResponse::HTTPStatus(status));
  res_.setContentType(contentType);
  res_.setContentLength64(int64_t(body.size()));
  std::ostream& out = SendHeader();
  if (req_.getMethod() == "HEAD") return;
  if (Write(out, body.data(), body.size())) out.flush();
}

std::ostream& Reply::SendHeader() {
  RunBeforeSend();
  length_ = res_.getChunkedTransferEncoding() ? -1 : res_.getContentLength64();
  const int status = res_.getStatus();
  const bool bodiless = req_.getMethod() == "HEAD" || length_ == 0 || status < 200 || status == 204 || status == 304;
  // Without body bytes the header block is itself the end of the reply, so the hook must run
  // before it is sent.
  if (bodiless) End();
  std::ostream& out = res_.send();
  // The header block of a HEAD reply is otherwise held until the handler returns.
  if (bodiless) out.flush();
  return out;
}

void Reply::End() {
  if (ended_) return;
  ended_ = true;
  if (onEnd_) onEnd_();
}

void Reply::Json(int status, const json& body) { Raw(status, "application/json;charset=UTF-8", body.dump()); }

void Reply::Error(int status, const std::string& code, const std::string& description) {
  Json(status, {{"code", code}, {"description", description}});
}

void Reply::Send(const Result& r, int okStatus) {
  if (r.error) Error(r.error->status, r.error->code, r.error->description);
  else Json(okStatus, r.body);
}

bool Reply::Write(std::ostream& out, const char* data, size_t len) {
  if (dropped_) return false;
  lastSendAt_ = RealNowMillis();
  // A body of exactly the limit is not cut. With a limit of 100, 80 bytes written and 50 more to
  // come, part is 20 and the connection is dropped after them.
  const bool cut = truncateAfter_ >= 0 && written_ + int64_t(len) > truncateAfter_;
  const size_t part = cut ? size_t(truncateAfter_ - written_) : len;
  written_ += int64_t(part);
  // Ended before the bytes are handed over, because the client may read them right away. With an
  // unknown length only a cut ends the reply here.
  if (cut || (length_ >= 0 && written_ >= length_)) End();
  out.write(data, std::streamsize(part));
  if (!cut) return bool(out);
  out.flush();
  if (holdMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs_));
  Drop();
  return false;
}

void Reply::Drop() {
  if (dropped_) return;
  RunBeforeSend();
  dropped_ = true;
  // After a cut the end was already recorded in Write, and the pause there must not move its time.
  if (!ended_) lastSendAt_ = RealNowMillis();
  End();
  try {
    auto& impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl&>(req_);
    Poco::Net::StreamSocket socket = impl.detachSocket();
    try {
      // The constructor throws for a socket that does not use TLS, which is then closed in the
      // inner catch. abort closes the connection without the orderly TLS shutdown.
      Poco::Net::SecureStreamSocket secure(socket);
      secure.abort();
    } catch (...) {
      socket.close();
    }
  } catch (...) {
  }
}

bool ReplyFaultsControl(Reply& reply, FaultTable& faults, const std::string& method, bool append, const json& body) {
  if (method == "GET") {
    reply.Json(200, faults.ToJson());
  } else if (method == "DELETE") {
    faults.Clear();
    reply.Json(200, json::object());
  } else if (method == "POST" || method == "PUT") {
    std::string error;
    // PUT replaces the rules even when append is set.
    if (faults.Set(body, method == "POST" && append, error)) reply.Json(200, faults.ToJson());
    else reply.Error(400, "INVALID_PARAMETER", error);
  } else {
    return false;
  }
  return true;
}

bool ReadRequestBody(Poco::Net::HTTPServerRequest& req, size_t limit, std::string* body, int64_t& bytesRead) {
  // A request without Content-Length and without chunked encoding has no
  // body (the stream would otherwise wait for the peer to close).
  if (!req.hasContentLength() && !req.getChunkedTransferEncoding()) return true;
  std::istream& in = req.stream();
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    std::streamsize n = in.gcount();
    if (n <= 0) break;
    bytesRead += n;
    // Without a target the limit does not apply; the body is read to its end just to be counted.
    if (!body) continue;
    if (body->size() + size_t(n) > limit) return false;
    body->append(buf, size_t(n));
  }
  return true;
}

bool ReplyLogControl(Reply& reply, RequestLog& log, const std::string& method, size_t atLeast) {
  if (method == "GET") {
    reply.Json(200, atLeast > 0 ? log.AllOnce(atLeast, std::chrono::seconds(10)) : log.All());
  } else if (method == "DELETE") {
    log.Clear();
    reply.Json(200, json::object());
  } else {
    return false;
  }
  return true;
}

// Latency, truncate and close give false because the request must still be answered. A kind with
// no branch here changes nothing and gives false as well.
bool ApplyFault(const FaultRule& fault, Reply& reply, const std::function<void()>& drain) {
  if (fault.kind == "latency") {
    std::this_thread::sleep_for(std::chrono::milliseconds(fault.latencyMs));
  } else if (fault.kind == "error") {
    drain();
    if (fault.hasBody) reply.Raw(fault.status, "application/json;charset=UTF-8", fault.body);
    else reply.Error(fault.status, fault.code, fault.description);
    return true;
  } else if (fault.kind == "drop") {
    reply.Drop();
    return true;
  } else if (fault.kind == "truncate") {
    reply.SetTruncate(fault.truncateAfter, fault.latencyMs);
  } else if (fault.kind == "close") {
    // The reply goes out as usual; the connection ends after it.
    reply.Response().setKeepAlive(false);
  }
  return false;
}

}  // namespace ts
