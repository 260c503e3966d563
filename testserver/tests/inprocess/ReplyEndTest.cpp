// A reply's end hook (where the services log a request) has run by the time
// the client has read the reply: the handler is held after answering until
// the test has looked, so a hook that ran only when the handler returned
// would be seen missing.
#include "testserver/Http.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace {

using Answer = std::function<void(ts::Reply&)>;

// What the hook saw, and whether the handler has returned.
struct Seen {
  // Guards all the members below, which the server's thread and the test both use.
  std::mutex mu;
  // Serves both directions: the test announces released, the handler announces finished.
  std::condition_variable changed;
  // A count and not a flag, so that a second run of the hook is noticed.
  int ends = 0;
  // Starts at -1 because 0 is a real result, the one expected for a dropped reply.
  int status = -1;
  int64_t written = -1;
  bool released = false;
  bool finished = false;
};

// Answers, then waits for the test's release before it finishes the reply and returns. That gap is
// where the test looks at what the hook saw.
class HeldHandler : public Poco::Net::HTTPRequestHandler {
 public:
  HeldHandler(Seen& seen, const Answer& answer) : seen_(seen), answer_(answer) {}

  void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& res) override {
    ts::Reply reply(req, res);
    reply.OnEnd([&] {
      // The hook takes the lock itself, so the handler must not hold it while it calls answer_ or
      // Finish.
      std::lock_guard<std::mutex> lock(seen_.mu);
      ++seen_.ends;
      seen_.status = reply.Status();
      seen_.written = reply.Written();
    });
    answer_(reply);
    {
      std::unique_lock<std::mutex> lock(seen_.mu);
      // The time limit lets the handler end even if the test never releases it.
      seen_.changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen_.released; });
    }
    reply.Finish();
    std::lock_guard<std::mutex> lock(seen_.mu);
    seen_.finished = true;
    seen_.changed.notify_all();
  }

 private:
  Seen& seen_;
  const Answer& answer_;
};

// Poco asks for a handler for each request and deletes it afterwards. The HTTPServer owns the
// factory in turn, so neither is deleted here.
class HeldFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  HeldFactory(Seen& seen, const Answer& answer) : seen_(seen), answer_(answer) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new HeldHandler(seen_, answer_);
  }

 private:
  Seen& seen_;
  const Answer& answer_;
};

struct Case {
  const char* name;
  const char* method;
  Answer answer;
  int status;       // as the hook saw it
  int64_t written;  // body bytes, as the hook saw them
};

// The pieces of 40000, 40000 and 20000 bytes add up to the announced length of 100000.
void StreamInPieces(ts::Reply& reply) {
  const std::string piece(40000, 'p');
  reply.SetStatus(200);
  reply.Response().setContentLength64(100000);
  std::ostream& out = reply.SendHeader();
  reply.Write(out, piece.data(), piece.size());
  reply.Write(out, piece.data(), piece.size());
  reply.Write(out, piece.data(), 20000);
  out.flush();
}

TEST(ReplyEnd, TheHookHasRunOnceTheClientHasReadTheReply) {
  const std::string big(5000, 'b');
  // The counts are body bytes actually sent: {"id":"x"} is 10, HEAD sends none of its "abc", and
  // the cut reply stops at 1000 of 5000.
  const Case cases[] = {
      {"json", "GET", [](ts::Reply& r) { r.Json(201, {{"id", "x"}}); }, 201, 10},
      {"head", "HEAD", [](ts::Reply& r) { r.Raw(200, "text/plain", "abc"); }, 200, 0},
      {"empty body", "GET", [](ts::Reply& r) { r.Raw(200, "text/plain", ""); }, 200, 0},
      {"no content, no length", "GET",
       [](ts::Reply& r) {
         r.SetStatus(204);
         r.Response().setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NO_CONTENT);
         r.SendHeader().flush();
       },
       204, 0},
      {"streamed in pieces", "GET", StreamInPieces, 200, 100000},
      {"cut short", "GET",
       [&](ts::Reply& r) {
         r.SetTruncate(1000);
         r.Raw(200, "application/octet-stream", big);
       },
       200, 1000},
      {"dropped", "GET", [](ts::Reply& r) { r.Drop(); }, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the server, whose handlers keep a reference to it.
    Seen seen;
    // Port 0 lets the system choose a free port, which the client reads back from the socket.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    Poco::Net::HTTPServer server(new HeldFactory(seen, c.answer), socket, new Poco::Net::HTTPServerParams);
    server.start();

    Poco::Net::HTTPClientSession session("127.0.0.1", socket.address().port());
    session.setTimeout(Poco::Timespan(30, 0));
    Poco::Net::HTTPRequest request(c.method, "/x", Poco::Net::HTTPMessage::HTTP_1_1);
    request.setKeepAlive(false);
    session.sendRequest(request);
    try {
      Poco::Net::HTTPResponse response;
      std::string body;
      // Reads to the end of the body, the moment by which the hook must have run.
      Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
    } catch (const Poco::Exception&) {
      // cut short or dropped: the client has seen the end all the same
    }
    {
      std::unique_lock<std::mutex> lock(seen.mu);
      // released is still false, so the handler is waiting and cannot have returned.
      EXPECT_EQ(seen.ends, 1) << "the hook had not run when the client had the reply";
      EXPECT_EQ(seen.status, c.status);
      EXPECT_EQ(seen.written, c.written);
      seen.released = true;
      seen.changed.notify_all();
      // Waiting gives up the lock, which the handler needs in order to see released and to set
      // finished.
      ASSERT_TRUE(seen.changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen.finished; }));
      // By now Finish has been called as well, and it must not have run the hook again.
      EXPECT_EQ(seen.ends, 1) << "the hook ran again";
    }
    session.reset();
    server.stop();
  }
}

}  // namespace
