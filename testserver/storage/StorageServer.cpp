/*
 * Runs two HTTPS servers over one in-memory tree, one fault table and one request log, and answers
 * the control requests that fill and inspect them. For a request on either port the factory makes
 * a handler, which reads the body whole, prepares a log entry, lets a fault rule act first and
 * otherwise calls ServeStorage with a flag that tells the hosts apart. The constructor binds both
 * ports, so their numbers are known before Start. Seed, Keys and the control reads hold the
 * store's mutex, as requests run on pool threads.
 */
#include "testserver/storage/StorageServer.h"

#include "testserver/Http.h"
#include "testserver/Util.h"
#include "testserver/storage/StorageApi.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>

namespace ts::storage {

namespace {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates
// or code points past U+10FFFF), as JSON text needs them.
bool ValidUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = 0;
    // Four lead bytes narrow it: E0 needs A0 or more, since E0 80 80 is overlong; ED stops at 9F,
    // since ED A0 80 is the surrogate U+D800; F0 starts at 90 (U+10000) and F4 ends at 8F
    // (U+10FFFF).
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c < 0x80) n = 1;
    else if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
    // n is still 0 for a stray continuation byte and for C0, C1 and F5 to FF. The length is tested
    // before the loop, which would otherwise read past a sequence cut short at the end.
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const unsigned char b = static_cast<unsigned char>(text[i + k]);
      if (k == 1 ? (b < low || b > high) : (b >> 6) != 2) return false;
    }
    i += n;
  }
  return true;
}

// Copied into both factories and from there into each handler. The copies refer to the server's
// own members, which are declared before the HTTP servers and so outlive them.
struct Shared {
  StorageStore& store;
  FaultTable& faults;
  RequestLog& log;
  bool api;
};

class StorageHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit StorageHandler(Shared s) : s_(s) {}

  void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& res) override {
    Reply reply(req, res);
    const std::string uri = req.getURI();
    const size_t qpos = uri.find('?');
    const std::string path = PercentDecode(uri.substr(0, qpos), false);
    json entry = {{"host", s_.api ? "api" : "service"},
                  {"method", req.getMethod()},
                  {"path", path},
                  {"query", qpos == std::string::npos ? "" : uri.substr(qpos + 1)}};
    json headers = json::object();
    // A field sent twice in the same spelling keeps only its last value, as a JSON object holds
    // one value per name.
    for (const auto& [name, value] : req) headers[name] = value;
    entry["headers"] = headers;
    // The body is read whole; the log keeps a bounded part.
    std::string body;
    Poco::StreamCopier::copyToString(req.stream(), body);
    entry["bodySize"] = body.size();
    const std::string kept = body.substr(0, 65536);
    // Bytes that are not UTF-8 cannot stand in a JSON string: dumping the log would throw. A
    // character split by the 65536 byte cut also sends the body to "bodyBase64".
    if (ValidUtf8(kept)) entry["body"] = kept;
    else entry["bodyBase64"] = Base64Encode(kept);
    // Registered before anything can answer, and the status is read only when the reply ends. The
    // callback refers to locals of this function and moves the entry away, so it has to run before
    // the return and only once.
    reply.OnEnd([&] {
      entry["status"] = reply.Status();
      s_.log.Add(std::move(entry));
    });
    try {
      auto fault = s_.faults.Take(req.getMethod(), path);
      // A fault for which ApplyFault returns false does not replace the answer; the request is
      // then served as usual.
      if (!fault || !ApplyFault(*fault, reply, [] {})) ServeStorage(s_.store, s_.api, req, body, reply);
    } catch (const std::exception& e) {
      // Once the header is sent the status can no longer change, so an exception after that point
      // adds no error reply.
      if (!res.sent()) reply.Error(500, "INTERNAL_SERVER_ERROR", e.what());
    }
    reply.Finish();
  }

 private:
  Shared s_;
};

class StorageFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit StorageFactory(Shared s) : s_(s) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new StorageHandler(s_);
  }

 private:
  Shared s_;
};

}  // namespace

StorageStore::StorageStore() { items[""] = StorageItem{.key = "ROOT", .folder = true}; }

// Missing members get defaults. A member of the wrong type, an item without "path" or a thumbnail
// number that is no number throws, and the catch turns that into `error` and false.
bool StorageStore::Seed(const json& seed, std::string& error) {
  std::lock_guard lock(mu);
  try {
    cookie = seed.value("cookie", std::string());
    authKey = seed.value("authKey", std::string("AK-1"));
    user = seed.value("user", json{{"userId", "tester"}, {"userIdx", 7}, {"isPaidUser", false},
                                   {"userNickName", "Tester"}});
    quota = seed.value("quota", json{{"totalQuota", 0}, {"usedQuota", 0}, {"fileMaxSize", 0}});
    // Falls back to the quota just read, so it has to come after it.
    shareQuota = seed.value("shareQuota", quota);
    serverTime = seed.value("serverTime", int64_t(0));
    repeatCursor = seed.value("repeatCursor", false);
    qvbFields = seed.value("qvbFields", json::array({{{"name", "Set-Cookie"}, {"value", "QVB=qvb-test; Path=/"}}}));
    renewedCookie = seed.value("renewedCookie", std::string());
    pagedLists.clear();
    for (const char* name : {"sharedList", "shareList", "protectList"})
      pagedLists[name] = seed.value(name, json::array());
    items.clear();
    trash = seed.value("trash", json::array());
    trashContent.clear();
    recycleInfo = seed.value("recycleInfo", json{{"size", 0}, {"cycle", 30}});
    thumbnails.clear();
    // Kept in a named variable because items() only refers to its object; called on a temporary in
    // the loop header it would dangle.
    const json seededThumbnails = seed.value("thumbnails", json::object());
    for (const auto& [number, bytes] : seededThumbnails.items()) thumbnails[std::stoll(number)] = bytes.get<std::string>();
    thumbnailMarker = seed.value("thumbnailMarker", true);
    items[""] = StorageItem{.key = seed.value("rootKey", std::string("ROOT")), .folder = true, .number = 1};
    int64_t next = 100;
    for (const json& it : seed.value("items", json::array())) {
      std::string path = it.at("path").get<std::string>();
      // Map keys have one form, such as "/a/b.txt". The empty path is refused too, as it is the
      // root's key.
      if (path.empty() || path[0] != '/' || path.back() == '/') {
        error = "item paths begin with / and do not end with it: " + path;
        return false;
      }
      StorageItem item;
      item.folder = it.value("type", std::string("file")) == "folder";
      item.size = it.value("size", int64_t(0));
      // The item takes its number before the folders above it. With next at 100 and only
      // "/a/b.txt" given, the file gets 100 and "K100", and the folder "/a" made below gets 101
      // and "K101".
      item.number = it.value("number", next);
      item.key = it.value("key", "K" + std::to_string(item.number));
      item.created = it.value("created", int64_t(1700000000000));
      item.updated = it.value("updated", item.created);
      item.extra = it.value("extra", json::object());
      ++next;
      // Folders on the way are made as needed.
      for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        if (!items.count(path.substr(0, at)))
          items[path.substr(0, at)] = StorageItem{.key = "K" + std::to_string(next), .folder = true, .number = next++};
      items[path] = std::move(item);
    }
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

json StorageStore::Keys() {
  std::lock_guard lock(mu);
  json keys = json::object();
  // The root's empty path is shown as "/", here and in the tree request.
  for (const auto& [path, item] : items) keys[path.empty() ? "/" : path] = item.key;
  return keys;
}

StorageServer::StorageServer(const Poco::Net::IPAddress& bind, uint16_t servicePort, uint16_t apiPort,
                             Poco::Net::Context::Ptr context) {
  Poco::Net::SecureServerSocket serviceSocket(Poco::Net::SocketAddress(bind, servicePort), 64, context);
  Poco::Net::SecureServerSocket apiSocket(Poco::Net::SocketAddress(bind, apiPort), 64, context);
  // Read back from the bound socket, since a requested port of 0 lets the system choose one.
  servicePort_ = serviceSocket.address().port();
  apiPort_ = apiSocket.address().port();
  auto params = [] {
    Poco::Net::HTTPServerParams::Ptr p = new Poco::Net::HTTPServerParams;
    p->setMaxThreads(32);
    p->setMaxQueued(256);
    p->setKeepAlive(true);
    p->setTimeout(Poco::Timespan(60, 0));
    return p;
  };
  // Two servers of at most 32 threads each fit into the 64 here. The member is declared before the
  // servers, so it is destroyed after them.
  pool_ = std::make_unique<Poco::ThreadPool>(4, 64);
  service_ = std::make_unique<Poco::Net::HTTPServer>(new StorageFactory(Shared{store_, faults_, log_, false}), *pool_,
                                                     serviceSocket, params());
  api_ = std::make_unique<Poco::Net::HTTPServer>(new StorageFactory(Shared{store_, faults_, log_, true}), *pool_,
                                                 apiSocket, params());
}

StorageServer::~StorageServer() { Stop(); }

void StorageServer::Start() {
  service_->start();
  api_->start();
}

// Passing true aborts open connections instead of waiting for kept-alive clients. The destructor
// calls this too, also after an explicit Stop.
void StorageServer::Stop() {
  if (service_) service_->stopAll(true);
  if (api_) api_->stopAll(true);
}

// False means only that the path lies outside the prefix. Below it each request is answered here,
// unknown ones with 404, and the result is true.
bool StorageServer::HandleControl(const std::string& m, const std::string& path, const std::string& rawQuery,
                                  const json& body, Reply& reply) {
  const std::string prefix = "/control/storage/";
  if (path.rfind(prefix, 0) != 0) return false;
  const std::string what = path.substr(prefix.size());
  const Query q(rawQuery);
  if (what == "seed" && m == "POST") {
    // Rules and log entries of the previous seed go first, even when the new seed is then refused.
    faults_.Clear();
    log_.Clear();
    std::string error;
    // No lock is taken here: Seed and Keys each lock the mutex themselves, and it is not
    // recursive.
    if (!store_.Seed(body, error)) reply.Error(400, "INVALID_PARAMETER", error);
    else reply.Json(200, store_.Keys());
    return true;
  }
  if (what == "tree" && m == "GET") {
    std::lock_guard lock(store_.mu);
    json paths = json::object();
    for (const auto& [p, item] : store_.items) paths[p.empty() ? "/" : p] = {{"key", item.key}, {"folder", item.folder}};
    reply.Json(200, {{"items", paths}, {"trash", store_.trash}});
    return true;
  }
  if (what == "file" && m == "GET") {
    std::lock_guard lock(store_.mu);
    auto it = store_.items.find(q.Text("path"));
    if (it == store_.items.end() || it->second.folder) {
      reply.Error(404, "NOT_FOUND", "no such file");
      return true;
    }
    std::string bytes;
    if (it->second.content) {
      bytes = *it->second.content;
    } else {
      bytes.resize(size_t(it->second.size));
      // Byte 0 is 7, byte 1 is 38, byte 8 is 255 and byte 9 wraps to 30 (286 - 256).
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((31 * i + 7) % 256);
    }
    reply.Raw(200, "application/octet-stream", bytes);
    return true;
  }
  if (what == "faults" && ReplyFaultsControl(reply, faults_, m, q.Text("append") == "true", body)) return true;
  if (what == "requests") {
    bool ok = true;
    const int64_t atLeast = q.Int("atLeast", 0, ok);
    // A malformed or negative "atLeast" counts as 0. If the helper declines the method, control
    // falls through to the 404.
    if (ReplyLogControl(reply, log_, m, ok && atLeast > 0 ? size_t(atLeast) : 0)) return true;
  }
  reply.Error(404, "NOT_FOUND", "No such control API: " + m + " " + path);
  return true;
}

}  // namespace ts::storage
