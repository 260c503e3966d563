// A loopback HTTP server that replays scripted replies, for the answers no
// real server gives on demand (interim answers, early closes, odd
// chunking): each request read (head and body) is recorded, then the next
// reply's pieces are written, with a pause between them, and the connection
// is kept, closed, reset or left stalled until the server stops.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct Reply {
  enum End { Keep, Close, Reset, Stall };
  std::vector<std::string> pieces;
  int pauseMs = 0;  // between pieces
  End end = Keep;
};

inline Reply Whole(std::string bytes, Reply::End end = Reply::Keep) { return Reply{{std::move(bytes)}, 0, end}; }

class ScriptServer {
 public:
  // On 127.0.0.1, or on ::1 with `ipv6`.
  explicit ScriptServer(bool ipv6 = false);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  void Add(Reply reply);
  unsigned short Port() const { return m_port; }
  std::string Authority() const;
  std::string Url(const std::string& path = "/") const { return "http://" + Authority() + path; }
  std::vector<std::string> Requests();
  int Connections() const { return m_connections; }

 private:
  void AcceptLoop();
  void Serve(int fd);
  // One request (head, then a Content-Length or chunked body); false when
  // the client went away or the server stops.
  bool ReadRequest(int fd, std::string& pending, std::string& request);

  const bool m_ipv6;
  int m_listener = -1;
  unsigned short m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::thread m_acceptor;
  std::mutex m_lock;
  std::condition_variable m_stopping;
  std::list<std::thread> m_handlers;
  std::vector<int> m_open;  // connections still served
  std::deque<Reply> m_replies;
  std::vector<std::string> m_requests;
};

}  // namespace testsupport
