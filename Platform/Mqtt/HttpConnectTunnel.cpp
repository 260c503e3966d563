#include "Platform/Mqtt/HttpConnectTunnel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

namespace mosqpp {

namespace {

constexpr int kProxyTimeoutMs = 10000;
constexpr size_t kMaxResponseHead = 16 * 1024;

std::string Base64(const std::string& in) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Waits until fd has the given events or the wake descriptor fires.
// Returns 1 when fd is ready, 0 on timeout or wake, -1 on error.
int WaitFor(int fd, short events, int wake, int timeoutMs) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    int rc = ::poll(fds, 2, timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return -1;
    if (rc == 0 || fds[1].revents) return 0;
    return 1;
  }
}

void SetSendTimeout(int fd) {
  timeval tv{kProxyTimeoutMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

HttpConnectTunnel::HttpConnectTunnel(std::string proxyHost, int proxyPort, std::string user,
                                     std::string password)
    : m_proxyHost(std::move(proxyHost)),
      m_proxyPort(proxyPort),
      m_user(std::move(user)),
      m_password(std::move(password)) {}

HttpConnectTunnel::~HttpConnectTunnel() { Stop(); }

int HttpConnectTunnel::Start(const std::string& targetHost, int targetPort) {
  if (m_listen >= 0) return m_listenPort;
  m_targetHost = targetHost;
  m_targetPort = targetPort;

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return 0;
  }
  int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return 0;
  }
  m_listen = fd;
  m_wake = wake;
  m_listenPort = ntohs(addr.sin_port);
  m_thread = std::thread([this] { Run(); });
  return m_listenPort;
}

void HttpConnectTunnel::Stop() {
  if (m_thread.joinable()) {
    uint64_t one = 1;
    ssize_t ignored = ::write(m_wake, &one, sizeof one);
    (void)ignored;
    m_thread.join();
  }
  if (m_listen >= 0) ::close(m_listen);
  if (m_wake >= 0) ::close(m_wake);
  m_listen = -1;
  m_wake = -1;
}

bool HttpConnectTunnel::TakeFailure() { return m_failed.exchange(false); }

std::string HttpConnectTunnel::ConnectRequest(const std::string& targetHost, int targetPort,
                                              const std::string& user, const std::string& password) {
  std::string authority = targetHost.find(':') != std::string::npos ? "[" + targetHost + "]" : targetHost;
  authority += ":" + std::to_string(targetPort);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!user.empty()) request += "Proxy-Authorization: Basic " + Base64(user + ":" + password) + "\r\n";
  request += "\r\n";
  return request;
}

bool HttpConnectTunnel::IsSuccessStatus(const std::string& head) {
  // "HTTP/1.x 2xx ..."
  if (head.compare(0, 5, "HTTP/") != 0) return false;
  size_t space = head.find(' ');
  if (space == std::string::npos || head.size() < space + 5) return false;
  const char* code = head.c_str() + space + 1;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return code[0] == '2' && digit(code[1]) && digit(code[2]) && (code[3] == ' ' || code[3] == '\r');
}

void HttpConnectTunnel::Run() {
  for (;;) {
    int ready = WaitFor(m_listen, POLLIN, m_wake, -1);
    if (ready <= 0) return;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int client = ::accept4(m_listen, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (peer.sin_family != AF_INET || !LoopbackPeerIsSameUser(ntohs(peer.sin_port), m_listenPort)) {
      ::close(client);
      continue;
    }
    Serve(client);
  }
}

int HttpConnectTunnel::ConnectProxy() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(m_proxyHost.c_str(), std::to_string(m_proxyPort).c_str(), &hints, &list) != 0) return -1;
  int result = -1;
  for (addrinfo* ai = list; ai && result < 0; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) continue;
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS && WaitFor(fd, POLLOUT, m_wake, kProxyTimeoutMs) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
    }
    if (rc == 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      result = fd;
    } else {
      ::close(fd);
    }
  }
  ::freeaddrinfo(list);
  return result;
}

bool HttpConnectTunnel::Handshake(int proxy) {
  std::string request = ConnectRequest(m_targetHost, m_targetPort, m_user, m_password);
  if (!SendAll(proxy, request.data(), request.size())) return false;
  // Read the answer's head byte by byte, so that nothing of the relayed
  // stream is taken with it.
  std::string head;
  while (head.size() < kMaxResponseHead) {
    if (WaitFor(proxy, POLLIN, m_wake, kProxyTimeoutMs) != 1) return false;
    char c;
    ssize_t n = ::recv(proxy, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    head += c;
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return IsSuccessStatus(head);
  }
  return false;
}

void HttpConnectTunnel::Serve(int client) {
  int proxy = ConnectProxy();
  if (proxy < 0 || !Handshake(proxy)) {
    m_failed = true;
    if (proxy >= 0) ::close(proxy);
    ::close(client);
    return;
  }
  SetSendTimeout(client);
  SetSendTimeout(proxy);
  char buffer[16 * 1024];
  for (;;) {
    pollfd fds[4] = {{client, POLLIN, 0}, {proxy, POLLIN, 0}, {m_wake, POLLIN, 0}, {m_listen, POLLIN, 0}};
    int rc = ::poll(fds, 4, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || fds[2].revents || fds[3].revents) break;
    bool open = true;
    for (int i = 0; i < 2 && open; ++i) {
      if (!fds[i].revents) continue;
      int from = i == 0 ? client : proxy;
      int to = i == 0 ? proxy : client;
      ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      open = n > 0 && SendAll(to, buffer, static_cast<size_t>(n));
    }
    if (!open) break;
  }
  ::close(proxy);
  ::close(client);
}

bool LoopbackPeerIsSameUser(int peerPort, int localPort) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    unsigned near = 0, far = 0, uid = 0;
    if (std::sscanf(line.c_str(), " %*d: %*x:%x %*x:%x %*x %*x:%*x %*x:%*x %*x %u", &near, &far, &uid) != 3)
      continue;
    if (static_cast<int>(near) == peerPort && static_cast<int>(far) == localPort) return uid == ::geteuid();
  }
  return false;
}

}  // namespace mosqpp
