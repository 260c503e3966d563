/*
 * Runs an HTTP/1.1 server on a loopback port, plain or over TLS, with one thread accepting and one
 * thread per connection. Each connection thread reads a request head and body, picks a reply by
 * path and goes round again on the same connection; two paths deliberately hold the connection
 * instead. The connection list and the open count are shared under m_lock, while the other
 * counters are atomic. Destruction stops the accepting thread first and then the connection
 * threads, so nothing is added to the list while it is being taken down.
 */
#include "support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace OrbNetworkTest {

// The result is the length, a colon and the hash in hex, so an empty body gives "0:" followed by
// the starting value.
std::string BodySum(const std::string& body) {
  unsigned long long hash = 1469598103934665603ull;
  for (unsigned char c : body) hash = (hash ^ c) * 1099511628211ull;
  char text[32];
  std::snprintf(text, sizeof(text), "%llx", hash);
  return std::to_string(body.size()) + ":" + text;
}

struct LoopbackHttpServer::Impl {
  Impl(const std::string& cert, const std::string& key) {
    // TLS writes to a peer that left must fail, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    // A failure here returns before the socket exists, leaving m_port at 0, which is what
    // started() tests.
    if (!cert.empty()) {
      m_context = SSL_CTX_new(TLS_server_method());
      if (!m_context || SSL_CTX_use_certificate_chain_file(m_context, cert.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(m_context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        return;
      }
    }
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // The port stays 0 so that the system picks a free one; getsockname then reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listener, 128) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    m_port = ntohs(address.sin_port);
    m_accepter = std::thread([this] { AcceptLoop(); });
  }

  ~Impl() {
    {
      // Setting the flag under the lock keeps an "/early" thread from missing the wake-up between
      // testing the flag and going to sleep.
      std::lock_guard<std::mutex> guard(m_lock);
      m_stop = true;
    }
    m_stopping.notify_all();
    // Wakes the accepting thread out of a blocking accept4, so that the join can finish.
    if (m_listener >= 0) ::shutdown(m_listener, SHUT_RDWR);
    if (m_accepter.joinable()) m_accepter.join();
    if (m_listener >= 0) ::close(m_listener);
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // Ends reads that are still blocking. The descriptors are valid here because Serve shuts its
      // socket down but leaves closing it to this destructor.
      for (Connection& c : m_connections) ::shutdown(c.fd, SHUT_RDWR);
    }
    // Joined without the lock, since each Serve takes m_lock as it ends and would deadlock
    // otherwise. Closing waits for the joins so that no thread uses a descriptor number that has
    // been given out again.
    for (Connection& c : m_connections) c.thread.join();
    for (Connection& c : m_connections) ::close(c.fd);
    if (m_context) SSL_CTX_free(m_context);
  }

  bool started() const { return m_port != 0; }
  int port() const { return m_port; }
  std::string Url(const std::string& path) const {
    return std::string(m_context ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
  }
  int Connections() const { return m_connectionCount; }
  // True at once when nothing is open, even if no client has connected yet; false on timeout.
  bool WaitUntilAllClosed(int milliseconds) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_closed.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return m_open == 0; });
  }
  int Requests() const { return m_requestCount; }
  int StalledRequests() const { return m_stalled; }

  struct Connection {
    int fd;
    std::thread thread;
  };

  // One side of a connection: the socket, or TLS over it.
  struct Stream {
    int fd;
    SSL* ssl = nullptr;
    // Zero or less means the peer closed or the read failed; Serve ends the connection on both.
    int Read(char* data, int room) {
      if (ssl) return SSL_read(ssl, data, room);
      ssize_t n;
      do {
        n = ::recv(fd, data, static_cast<size_t>(room), 0);
      } while (n < 0 && errno == EINTR);
      return static_cast<int>(n);
    }
    bool Write(const char* data, size_t length) {
      while (length > 0) {
        // Capped at 1 MiB, so a size_t length fits the int that SSL_write takes. A partial send
        // just moves the loop on.
        int chunk = static_cast<int>(std::min<size_t>(length, 1 << 20));
        int n = ssl ? SSL_write(ssl, data, chunk) : static_cast<int>(::send(fd, data, chunk, MSG_NOSIGNAL));
        if (n <= 0) {
          if (!ssl && n < 0 && errno == EINTR) continue;
          return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
      }
      return true;
    }
  };

  void AcceptLoop() {
    while (!m_stop) {
      int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // The client gave up or a signal came in, so the listener is still good. Other errors,
        // such as the one after the destructor's shutdown, end the loop.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      ++m_connectionCount;
      // Held until the thread object is stored, so the list entry is complete before others can
      // look at it. m_open rises before the thread starts, so its decrement cannot come first.
      std::lock_guard<std::mutex> guard(m_lock);
      ++m_open;
      m_connections.push_back(Connection{fd, std::thread()});
      m_connections.back().thread = std::thread([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    // Runs on each way out of Serve, a failed handshake included. Being declared first, it is
    // destroyed after the clean-up at `done`, so the count falls only once the socket has been
    // shut down.
    struct Ended {
      Impl& server;
      ~Ended() {
        std::lock_guard<std::mutex> guard(server.m_lock);
        if (--server.m_open == 0) server.m_closed.notify_all();
      }
    } ended{*this};
    Stream stream{fd};
    if (m_context) {
      stream.ssl = SSL_new(m_context);
      SSL_set_fd(stream.ssl, fd);
      if (SSL_accept(stream.ssl) != 1) {
        SSL_free(stream.ssl);
        return;
      }
    }
    // Bytes received beyond the current request stay here for the next one, so pipelined requests
    // work.
    std::string pending;
    std::string body;
    char buffer[65536];
    for (;;) {
      size_t end;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        int n = stream.Read(buffer, sizeof(buffer));
        if (n <= 0) goto done;
        pending.append(buffer, static_cast<size_t>(n));
      }
      std::string head = pending.substr(0, end + 4);
      pending.erase(0, end + 4);
      size_t contentLength = ContentLength(head);
      // Handled before the body is read and before m_requestCount rises, so it counts as stalled
      // but not as a request. The connection is then held until the server stops.
      if (PathOf(head) == "/early") {
        // Answers before the body and never reads it.
        ++m_stalled;
        const std::string early = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nearly";
        stream.Write(early.data(), early.size());
        std::unique_lock<std::mutex> guard(m_lock);
        m_stopping.wait(guard, [this] { return m_stop.load(); });
        goto done;
      }
      while (pending.size() < contentLength) {
        int n = stream.Read(buffer, sizeof(buffer));
        if (n <= 0) goto done;
        pending.append(buffer, static_cast<size_t>(n));
      }
      std::string received = pending.substr(0, contentLength);
      pending.erase(0, contentLength);
      ++m_requestCount;
      std::string path = PathOf(head);
      if (path == "/stall") {
        ++m_stalled;
        // Discards input without answering until the client leaves or the destructor shuts the
        // socket down. Unlike "/early", this request is in both counters.
        while (stream.Read(buffer, sizeof(buffer)) > 0) {
        }
        goto done;
      }
      std::string reply;
      if (path == "/sum") {
        std::string sum = BodySum(received);
        reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(sum.size()) + "\r\n\r\n" + sum;
        if (!stream.Write(reply.data(), reply.size())) goto done;
      } else if (path.rfind("/bytes/", 0) == 0) {
        // Skips the seven characters of "/bytes/": "/bytes/13" gives 13.
        size_t size = std::strtoull(path.c_str() + 7, nullptr, 10);
        reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                "\r\nKeep-Alive: timeout=30, max=1000000\r\n\r\n";
        // The body outlives the request, so asking for the same size again on this connection
        // skips the refill.
        if (body.size() != size) {
          body.resize(size);
          for (size_t i = 0; i < size; ++i) body[i] = PatternByte(i);
        }
        // Small replies go out in a single write with their head; larger ones are written
        // separately, which saves copying the body.
        if (size <= 65536) {
          reply += body;
          if (!stream.Write(reply.data(), reply.size())) goto done;
        } else if (!stream.Write(reply.data(), reply.size()) || !stream.Write(body.data(), body.size())) {
          goto done;
        }
      } else {
        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found";
        if (!stream.Write(reply.data(), reply.size())) goto done;
      }
    }
  done:
    if (stream.ssl) {
      // Sends the close-notify while the socket can still carry it. SSL_free does not close a
      // descriptor set with SSL_set_fd.
      SSL_shutdown(stream.ssl);
      SSL_free(stream.ssl);
    }
    ::shutdown(fd, SHUT_RDWR);
  }

  // "GET /sum HTTP/1.1" gives "/sum"; a head without a space gives an empty path, which ends in
  // the 404 reply.
  static std::string PathOf(const std::string& head) {
    size_t first = head.find(' ');
    if (first == std::string::npos) return std::string();
    size_t second = head.find(' ', first + 1);
    return head.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  }

  static size_t ContentLength(const std::string& head) {
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The leading line break ties the match to the start of a line, so "X-Content-Length:" does
    // not count. The pattern is 17 characters long, and strtoull skips the blank after it. A
    // missing header means no body.
    size_t at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::strtoull(lower.c_str() + at + 17, nullptr, 10);
  }

  SSL_CTX* m_context = nullptr;
  int m_listener = -1;
  int m_port = 0;
  // Atomic because AcceptLoop reads it without m_lock.
  std::atomic<bool> m_stop{false};
  std::thread m_accepter;
  std::mutex m_lock;
  std::condition_variable m_stopping;
  std::condition_variable m_closed;  // m_open went down to 0
  std::list<Connection> m_connections;
  int m_open = 0;  // connections whose Serve has not ended, under m_lock
  std::atomic<int> m_connectionCount{0};
  std::atomic<int> m_requestCount{0};
  std::atomic<int> m_stalled{0};
};

LoopbackHttpServer::LoopbackHttpServer(const std::string& cert, const std::string& key)
    : m_impl(std::make_unique<Impl>(cert, key)) {}
// Defined here, where Impl is complete, as the unique_ptr needs in order to delete it.
LoopbackHttpServer::~LoopbackHttpServer() = default;
bool LoopbackHttpServer::started() const { return m_impl->started(); }
int LoopbackHttpServer::port() const { return m_impl->port(); }
std::string LoopbackHttpServer::Url(const std::string& path) const { return m_impl->Url(path); }
int LoopbackHttpServer::Connections() const { return m_impl->Connections(); }
bool LoopbackHttpServer::WaitUntilAllClosed(int milliseconds) const {
  return m_impl->WaitUntilAllClosed(milliseconds);
}
int LoopbackHttpServer::Requests() const { return m_impl->Requests(); }
int LoopbackHttpServer::StalledRequests() const { return m_impl->StalledRequests(); }

}  // namespace OrbNetworkTest
