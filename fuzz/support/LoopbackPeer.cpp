// Kept apart from the targets: the system's socket headers and the
// platform layer's declarations of the same names do not meet in one file.
#include "support/LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace fuzzsupport {

// Binding to port 0 lets the system pick a free port, which getsockname reads back for m_port.
// Listening starts before the constructor returns, so a client may connect at once and wait in the
// backlog. The detached thread keeps using this object, so it must never be destroyed while the
// process runs.
LoopbackPeer::LoopbackPeer() {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(m_listener, 16) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    std::abort();
  m_port = ntohs(address.sin_port);
  std::thread([this] { Serve(); }).detach();
}

void LoopbackPeer::SetReply(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_reply.assign(reinterpret_cast<const char*>(data), size);
}

void LoopbackPeer::Serve() {
  for (;;) {
    const int peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    std::string reply;
    {
      // The reply is copied under the lock and sent without it, so a slow client cannot hold up
      // SetReply.
      std::lock_guard<std::mutex> guard(m_lock);
      reply = m_reply;
    }
    for (size_t sent = 0; sent < reply.size();) {
      // MSG_NOSIGNAL turns a client that has already closed into an error return instead of a
      // SIGPIPE that would end the process.
      const ssize_t n = ::send(peer, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(peer, SHUT_WR);
    char sink[4096];
    while (::recv(peer, sink, sizeof(sink), 0) > 0) {
    }
    ::close(peer);
  }
}

}  // namespace fuzzsupport
