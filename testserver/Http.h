// The two HTTPS front ends of the test server (drive API and control API) and
// the reply helpers they share.
#pragma once

#include "testserver/DriveStore.h"
#include "testserver/Faults.h"
#include "testserver/PushPublisher.h"
#include "testserver/ControlModule.h"

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Poco::Net {
class HTTPServerRequest;
class HTTPServerResponse;
}  // namespace Poco::Net

namespace ts {

class AnalyticsCollector;
class LogCollector;
class ReportService;

struct Services {
  DriveStore& store;
  FaultTable& faults;
  RequestLog& log;
  PushPublisher& push;
  uint16_t apiPort = 0;
  std::vector<ControlModule*> modules = {};  // the services' own control APIs
  AnalyticsCollector* analytics = nullptr;   // takes usage events on the API port
  LogCollector* logs = nullptr;              // takes log record batches on the API port
  ReportService* report = nullptr;           // the report server's notices, store and log uploads
  // True for a Cookie header that holds a live session of the
  // authentication service, which the drive API accepts as well.
  std::function<bool(const std::string& cookieHeader)> authSession = nullptr;
  HoldTable* holds = nullptr;  // requests held by "hold" rules
};

// Query of one request; values decoded on request.
class Query {
 public:
  explicit Query(const std::string& raw);
  bool Has(const std::string& name) const { return raw_.count(name) != 0; }
  // Ids keep "+" as it is; text values (paths, keywords) read "+" as a blank.
  std::string Id(const std::string& name) const;
  std::string Text(const std::string& name) const;
  int64_t Int(const std::string& name, int64_t def, bool& ok) const;

 private:
  std::multimap<std::string, std::string> raw_;
};

// One reply: JSON, error or a streamed body, cut short or dropped on demand.
// Its end hook runs once, just before the client can see the reply end:
// before the last body bytes are handed to the connection, before a header
// block that no body follows, before a drop, and at the latest at Finish().
// The request logs record their entries there, so an entry is in the log by
// the time the client has read its reply.
class Reply {
 public:
  Reply(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& res) : req_(req), res_(res) {}
  // The body is cut after `after` bytes; the connection is held open
  // `holdMs` before it is dropped.
  void SetTruncate(int64_t after, int holdMs = 0) {
    truncateAfter_ = after;
    holdMs_ = holdMs;
  }
  void Json(int status, const json& body);
  void Error(int status, const std::string& code, const std::string& description);
  void Send(const Result& r, int okStatus = 200);
  void Raw(int status, const std::string& contentType, const std::string& body);
  // Sends the header block set on Response() (status, length, headers).
  std::ostream& SendHeader();
  // Writes the bytes of an already sent header block, honouring the cut.
  bool Write(std::ostream& out, const char* data, size_t len);
  void Drop();
  void OnEnd(std::function<void()> hook) { onEnd_ = std::move(hook); }
  // Runs once, before anything of the reply is sent (or it is dropped).
  void BeforeSend(std::function<void()> hook) { beforeSend_ = std::move(hook); }
  // For replies whose end the handler does not write itself (chunked, or
  // ended by closing the connection) and for requests left unanswered.
  void Finish() { End(); }
  int Status() const { return status_; }
  int64_t Written() const { return written_; }  // body bytes handed to the connection
  // Wall time in ms taken before the last body write or drop began (0 for
  // none): the client cannot have seen the reply end before it.
  int64_t LastSendAt() const { return lastSendAt_; }
  void SetStatus(int s) { status_ = s; }
  Poco::Net::HTTPServerResponse& Response() { return res_; }

 private:
  void End();

  Poco::Net::HTTPServerRequest& req_;
  Poco::Net::HTTPServerResponse& res_;
  void RunBeforeSend() {
    if (auto hook = std::exchange(beforeSend_, nullptr)) hook();
  }

  std::function<void()> onEnd_;
  std::function<void()> beforeSend_;
  bool ended_ = false;
  int64_t length_ = -1;  // of the body, once its header block is sent; -1 when unknown
  int64_t truncateAfter_ = -1;
  int holdMs_ = 0;
  int64_t written_ = 0;
  int64_t lastSendAt_ = 0;
  int status_ = 0;
  bool dropped_ = false;
};

// The control requests of a service's fault rules and request log, the same
// for every service: GET, PUT/POST (with append) and DELETE of the rules;
// GET and DELETE of the log. False when the method is not one of these.
bool ReplyFaultsControl(Reply& reply, FaultTable& faults, const std::string& method, bool append, const json& body);
// GET with atLeast > 0 waits up to 10 s for that many entries.
bool ReplyLogControl(Reply& reply, RequestLog& log, const std::string& method, size_t atLeast = 0);

// Reads a request's body up to limit bytes (body null: reads and forgets it);
// bytesRead counts everything read. False when the body is larger.
bool ReadRequestBody(Poco::Net::HTTPServerRequest& req, size_t limit, std::string* body, int64_t& bytesRead);

// Carries out a fault rule that fired for a request: waits, or answers with
// the injected error, or drops the connection, or arms the cut. True when the
// request has been answered. drain reads the request body first.
bool ApplyFault(const FaultRule& fault, Reply& reply, const std::function<void()>& drain);

class DriveApiFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit DriveApiFactory(Services& s) : s_(s) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override;

 private:
  Services& s_;
};

class ControlApiFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit ControlApiFactory(Services& s) : s_(s) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override;

 private:
  Services& s_;
};

}  // namespace ts
