/*
 * Accepts loopback connections on one thread and serves each on a thread of its own, recording
 * requests and playing back queued replies. The queue is shared by the connections, so replies go
 * out in the order requests are read, whichever connection they come on. m_lock guards the
 * requests, the replies and the list of open sockets. Stopping works by shutting those sockets
 * down, which wakes the blocked threads so that they can be joined.
 */
#include "testsupport/ScriptServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace testsupport {

ScriptServer::ScriptServer(bool ipv6) : m_ipv6(ipv6) {
  m_listener = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listener < 0) return;
  // The zeroed port makes bind() pick a free one, which getsockname() reads back for m_port.
  sockaddr_storage address{};
  socklen_t length;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    length = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(sockaddr_in);
  }
  if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 64) != 0 ||
      ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(m_listener);
    m_listener = -1;
    return;
  }
  m_port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  m_acceptor = std::thread([this] { AcceptLoop(); });
}

// The acceptor is joined before the handlers, so that m_handlers can't grow while it is walked.
// The listener is closed last, when no thread can still use its number.
ScriptServer::~ScriptServer() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
    // Blocked reads and accepts end with their sockets' shutdown.
    for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
  }
  m_stopping.notify_all();
  if (m_listener >= 0) ::shutdown(m_listener, SHUT_RDWR);
  if (m_acceptor.joinable()) m_acceptor.join();
  for (std::thread& t : m_handlers) t.join();
  if (m_listener >= 0) ::close(m_listener);
}

void ScriptServer::Add(Reply reply) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_replies.push_back(std::move(reply));
}

std::string ScriptServer::Authority() const {
  return (m_ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(m_port);
}

std::vector<std::string> ScriptServer::Requests() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_requests;
}

void ScriptServer::AcceptLoop() {
  for (;;) {
    int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Under the same lock as the destructor's shutdown pass: a new connection is either in m_open
    // before that pass or sees m_stop and is closed here.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_stop) {
      ::close(fd);
      return;
    }
    ++m_connections;
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    m_open.push_back(fd);
    m_handlers.emplace_back([this, fd] { Serve(fd); });
  }
}

// `pending` carries bytes read past this request over to the next call, so requests sent back to
// back on one connection are split correctly.
bool ScriptServer::ReadRequest(int fd, std::string& pending, std::string& request) {
  auto more = [&]() {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n > 0) {
        pending.append(buffer, static_cast<size_t>(n));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
  };
  size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (!more()) return false;
  }
  std::string head = pending.substr(0, end + 4);
  size_t total = head.size();
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t cl = lower.find("\r\ncontent-length:");
  if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
    size_t last;
    // The search starts at the CRLF that ends the head, so an empty body matches too: with a
    // 60-byte head it is found at 58, and adding the 7 bytes of the pattern gives a total of 65.
    // Chunks are not decoded; the request keeps them as sent.
    while ((last = pending.find("\r\n0\r\n\r\n", total - 2)) == std::string::npos) {
      if (!more()) return false;
    }
    total = last + 7;
  } else if (cl != std::string::npos) {
    // 17 is the length of the searched header text, CRLF and colon included; `lower` has the same
    // offsets as `head`. A head of 80 bytes with a length of 5 gives a total of 85.
    long long length = std::atoll(head.c_str() + cl + 17);
    if (length > 0) total += static_cast<size_t>(length);
  }
  while (pending.size() < total) {
    if (!more()) return false;
  }
  request = pending.substr(0, total);
  pending.erase(0, total);
  return true;
}

void ScriptServer::Serve(int fd) {
  std::string pending;
  for (;;) {
    std::string request;
    if (!ReadRequest(fd, pending, request)) break;
    Reply reply;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_requests.push_back(request);
      // With no reply left the connection is closed unanswered, though the request is already
      // recorded.
      if (m_replies.empty()) break;
      reply = std::move(m_replies.front());
      m_replies.pop_front();
    }
    bool sent = true;
    for (size_t i = 0; i < reply.pieces.size() && sent; ++i) {
      if (i > 0 && reply.pauseMs) {
        // The pause is the script's; a stopping server cuts it short.
        std::unique_lock<std::mutex> guard(m_lock);
        m_stopping.wait_for(guard, std::chrono::milliseconds(reply.pauseMs), [this] { return m_stop.load(); });
      }
      const std::string& piece = reply.pieces[i];
      for (size_t at = 0; at < piece.size() && sent;) {
        // send() may take only part of a piece, so `at` moves on by what was taken. MSG_NOSIGNAL
        // turns a vanished client into an error instead of a SIGPIPE that would end the test
        // program.
        ssize_t n = ::send(fd, piece.data() + at, piece.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        sent = n > 0;
        if (sent) at += static_cast<size_t>(n);
      }
    }
    if (reply.end == Reply::Keep && sent) continue;
    if (reply.end == Reply::Reset) {
      // Lingering for zero seconds makes the close() below send a reset instead of an orderly end.
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    } else if (reply.end == Reply::Stall) {
      // Answers nothing more and closes nothing until the client goes or
      // the server stops (which shuts the socket down).
      char byte;
      while (!m_stop) {
        ssize_t n = ::recv(fd, &byte, 1, 0);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
      }
    } else {
      ::shutdown(fd, SHUT_WR);
    }
    break;
  }
  {
    // Taken off the list before close(), so that the destructor can't shut down a descriptor
    // number that has since been reused.
    std::lock_guard<std::mutex> guard(m_lock);
    m_open.erase(std::remove(m_open.begin(), m_open.end(), fd), m_open.end());
  }
  ::close(fd);
}

}  // namespace testsupport
