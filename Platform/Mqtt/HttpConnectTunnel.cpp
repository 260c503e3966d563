/*
 * Accepts loopback connections on a background thread, has the proxy open a tunnel for each and
 * copies bytes between the two sockets until one side ends. Connections are served one at a time
 * on that thread, and a new one waiting on the listener ends the relay in progress. Stop signals
 * through an eventfd that is never read, so once written it stays readable and ends each later
 * wait too. A failed proxy connection or handshake is left in an atomic flag for another thread to
 * collect.
 */
#include "Platform/Mqtt/HttpConnectTunnel.h"

#include "Platform/Net/HttpConnect.h"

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

// Loops because send may take only part of the data: if 60 of 100 bytes go out, the pointer moves
// on by 60 and 40 remain. MSG_NOSIGNAL turns a closed peer into an error return instead of a
// SIGPIPE that would end the process.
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
    // The wake is checked first, so a stop wins even when fd is ready too. A hang-up or error on
    // fd counts as ready, and the caller's next socket call finds out which.
    if (rc == 0 || fds[1].revents) return 0;
    return 1;
  }
}

// Sends do not watch the wake descriptor, so this limit of 10000 / 1000 = 10 seconds bounds how
// long one blocked send can hold up Stop. When it expires, send fails and SendAll returns false.
void SetSendTimeout(int fd) {
  timeval tv{kProxyTimeoutMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The proxy descriptor as the stream of the CONNECT exchange: each receive
// waits for the proxy within the time-out, and a stop of the tunnel ends it.
class ProxyStream : public Platform::HttpConnectStream {
 public:
  ProxyStream(int fd, int wake) : m_fd(fd), m_wake(wake) {}
  // The qualification is needed because this member hides the free function of the same name.
  bool SendAll(const char* data, size_t size) override { return mosqpp::SendAll(m_fd, data, size); }
  // Gives 0 when the proxy has closed, and -1 for a time-out, a stop or an error. A peek leaves
  // the bytes in the socket for a later receive.
  int Receive(char* data, size_t size, bool peek) override {
    for (;;) {
      if (WaitFor(m_fd, POLLIN, m_wake, kProxyTimeoutMs) != 1) return -1;
      ssize_t n = ::recv(m_fd, data, size, peek ? MSG_PEEK : 0);
      if (n < 0 && errno == EINTR) continue;
      return static_cast<int>(n);
    }
  }

 private:
  int m_fd;
  int m_wake;
};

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
  // Port 0 lets the kernel choose a free port; getsockname below reads the choice back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // close may overwrite errno, which callers read to learn why Start returned 0.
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
  // The fields are set before the thread starts because Run reads them without a lock.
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
    // The join has to come before the closes, or the thread could poll a descriptor number that
    // has since been reused. A repeated Stop finds no joinable thread and both descriptors at -1,
    // and does nothing.
    m_thread.join();
  }
  if (m_listen >= 0) ::close(m_listen);
  if (m_wake >= 0) ::close(m_wake);
  m_listen = -1;
  m_wake = -1;
}

// Reads and clears in one step, so a failure is reported once; several failures between two calls
// count as one.
bool HttpConnectTunnel::TakeFailure() { return m_failed.exchange(false); }

void HttpConnectTunnel::Run() {
  for (;;) {
    // There is no time-out here, so 0 can only mean the wake fired.
    int ready = WaitFor(m_listen, POLLIN, m_wake, -1);
    if (ready <= 0) return;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int client = ::accept4(m_listen, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Other users of the machine can reach a loopback port too; their connections are dropped
    // before the proxy is contacted with the stored user name and password.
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
    // Non-blocking, so that the wait for the connection happens in WaitFor, where a stop can
    // interrupt it.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) continue;
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS && WaitFor(fd, POLLOUT, m_wake, kProxyTimeoutMs) == 1) {
      // POLLOUT also fires when a connect has failed; SO_ERROR tells the two apart.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
    }
    // The first address that connects wins. Its socket goes back to blocking mode, which the send
    // time-out and the relay's plain recv and send rely on.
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
  SetSendTimeout(proxy);
  ProxyStream stream(proxy, m_wake);
  Platform::HttpConnectResult answer =
      Platform::HttpConnectExchange(stream, m_targetHost, m_targetPort, m_user, m_password);
  return answer.status >= 200 && answer.status < 300;
}

void HttpConnectTunnel::Serve(int client) {
  int proxy = ConnectProxy();
  if (proxy < 0 || !Handshake(proxy)) {
    // Set before the client is closed, so that whoever notices the closed connection already finds
    // the flag.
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
      // A hang-up or error gets past this check as well, and recv then returns 0 or an error,
      // which ends the relay in both directions.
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
    // Ports in the table are hexadecimal, with each socket's own end first. A client on port 50000
    // connected to port 1883 shows C350 and then 075B, so near is the peer's port. The accepted
    // socket has a row with the two swapped, which does not match.
    if (std::sscanf(line.c_str(), " %*d: %*x:%x %*x:%x %*x %*x:%*x %*x:%*x %*x %u", &near, &far, &uid) != 3)
      continue;
    if (static_cast<int>(near) == peerPort && static_cast<int>(far) == localPort) return uid == ::geteuid();
  }
  // No matching row, or a table that cannot be opened, counts as a different user.
  return false;
}

}  // namespace mosqpp
