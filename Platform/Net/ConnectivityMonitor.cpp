/*
 * Turns the kernel's routing tables into a connectivity bit set and reports changes of it from a
 * background thread. A subscribed netlink socket only signals that something changed; the answer
 * comes from a fresh route dump over a second, short-lived socket, reduced to bits by
 * ConnectivityFromRoutes. Start opens the descriptors and takes the first reading before the
 * thread runs, and from then on that thread alone uses the last value. The destructor wakes the
 * thread through an eventfd and joins it before the descriptors are closed.
 */
#include "Platform/Net/ConnectivityMonitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "Platform/Win32/Error.h"

namespace Platform {

namespace {

std::atomic<bool> g_enabled{true};

// With groups 0 the socket gets only the replies to its own requests; a group mask subscribes it
// to the kernel's change messages. The caller owns the descriptor.
int OpenRouteSocket(unsigned groups) {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return -1;
  struct sockaddr_nl address {};
  address.nl_family = AF_NETLINK;
  address.nl_groups = groups;
  if (::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
    // close may overwrite errno, which Start turns into the last error, so the bind failure is
    // kept across it.
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Dumps the routing tables of both families; false when the dump fails.
bool DumpRoutes(std::vector<Details::RouteEntry>& routes) {
  int fd = OpenRouteSocket(0);
  if (fd < 0) return false;
  struct {
    struct nlmsghdr header;
    struct rtmsg message;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(struct rtmsg));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  // AF_UNSPEC makes one dump cover IPv4 and IPv6.
  request.message.rtm_family = AF_UNSPEC;
  bool ok = ::send(fd, &request, request.header.nlmsg_len, 0) >= 0;
  alignas(struct nlmsghdr) char buffer[32768];
  bool done = false;
  // A dump spans several datagrams of several messages each, so reading goes on until NLMSG_DONE.
  // The breaks inside leave only the message loop; done or ok then ends this one.
  while (ok && !done) {
    ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    std::size_t left = static_cast<std::size_t>(got);
    for (auto* header = reinterpret_cast<struct nlmsghdr*>(buffer); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_type == NLMSG_DONE) {
        done = true;
        break;
      }
      if (header->nlmsg_type == NLMSG_ERROR) {
        ok = false;
        break;
      }
      if (header->nlmsg_type != RTM_NEWROUTE) continue;
      const auto* message = static_cast<const struct rtmsg*>(NLMSG_DATA(header));
      // rtm_table has only eight bits. Where an RTA_TABLE attribute is present, its full-width
      // table number replaces this value below.
      Details::RouteEntry entry{message->rtm_family, message->rtm_table, message->rtm_type, message->rtm_dst_len,
                                message->rtm_scope, false};
      int attributesLength = static_cast<int>(RTM_PAYLOAD(header));
      for (auto* attribute = RTM_RTA(message); RTA_OK(attribute, attributesLength);
           attribute = RTA_NEXT(attribute, attributesLength)) {
        if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) >= sizeof(unsigned))
          std::memcpy(&entry.table, RTA_DATA(attribute), sizeof(unsigned));
        if (attribute->rta_type == RTA_DST && message->rtm_family == AF_INET6 && RTA_PAYLOAD(attribute) >= 2) {
          const auto* dst = static_cast<const unsigned char*>(RTA_DATA(attribute));
          // The mask keeps the top two bits of the second byte: fe80 and febf pass, fec0 does not.
          entry.linkLocal = dst[0] == 0xfe && (dst[1] & 0xc0) == 0x80;
        }
      }
      routes.push_back(entry);
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

namespace Details {

DWORD ConnectivityFromRoutes(const std::vector<RouteEntry>& routes) {
  DWORD bits = NLM_CONNECTIVITY_DISCONNECTED;
  for (const RouteEntry& r : routes) {
    // Other tables and the local, broadcast and multicast routes say nothing about reaching a
    // network, so they set no bit.
    if (r.table != RT_TABLE_MAIN || r.type != RTN_UNICAST) continue;
    if (r.family != AF_INET && r.family != AF_INET6) continue;
    const bool v4 = r.family == AF_INET;
    if (r.dstLength == 0) {
      bits |= v4 ? NLM_CONNECTIVITY_IPV4_INTERNET : NLM_CONNECTIVITY_IPV6_INTERNET;
    } else if (r.scope != RT_SCOPE_HOST && r.scope != RT_SCOPE_NOWHERE && !r.linkLocal) {
      bits |= v4 ? NLM_CONNECTIVITY_IPV4_LOCALNETWORK : NLM_CONNECTIVITY_IPV6_LOCALNETWORK;
    }
  }
  return bits;
}

}  // namespace Details

struct ConnectivityMonitor::State {
  Callback callback;
  int routeFd = -1;
  int stopFd = -1;
  std::thread thread;
  DWORD last = 0;

  // Start may give up with one or both descriptors unopened, hence the checks for -1. Once the
  // thread runs, it must be joined before this.
  ~State() {
    if (stopFd >= 0) ::close(stopFd);
    if (routeFd >= 0) ::close(routeFd);
  }

  void Run() {
    alignas(struct nlmsghdr) char buffer[16384];
    for (;;) {
      struct pollfd fds[2] = {{stopFd, POLLIN, 0}, {routeFd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop event is looked at first and its counter is never read, so a stop request stays
      // visible even if route messages arrive with it.
      if (fds[0].revents) return;
      if (!(fds[1].revents & POLLIN) && fds[1].revents) return;  // socket error or hang-up
      // Drain the burst (or an overflow, ENOBUFS), then look at the tables once.
      while (::recv(routeFd, buffer, sizeof(buffer), MSG_DONTWAIT) >= 0 || errno == ENOBUFS || errno == EINTR) {
      }
      DWORD now = CurrentConnectivity();
      if (now != last) {
        last = now;
        // Runs on the listening thread, which the destructor joins, so the callback must not
        // destroy the monitor.
        callback(now);
      }
    }
  }
};

ConnectivityMonitor::ConnectivityMonitor(std::unique_ptr<State> state) : m_state(std::move(state)) {}

std::unique_ptr<ConnectivityMonitor> ConnectivityMonitor::Start(Callback callback) {
  if (!g_enabled.load()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->callback = std::move(callback);
  state->routeFd = OpenRouteSocket(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                                   RTMGRP_IPV6_ROUTE);
  if (state->routeFd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  state->stopFd = ::eventfd(0, EFD_CLOEXEC);
  if (state->stopFd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  // Read after the subscription is open: a change during the dump is already queued on routeFd and
  // makes the thread look again. In the reverse order it could be missed.
  state->last = CurrentConnectivity();
  State* raw = state.get();
  // The State is on the heap, so raw stays valid when its owning pointer moves into the monitor.
  state->thread = std::thread([raw] { raw->Run(); });
  return std::unique_ptr<ConnectivityMonitor>(new ConnectivityMonitor(std::move(state)));
}

ConnectivityMonitor::~ConnectivityMonitor() {
  if (!m_state) return;
  std::uint64_t one = 1;
  if (::write(m_state->stopFd, &one, sizeof(one)) < 0) {
  }
  if (m_state->thread.joinable()) m_state->thread.join();
}

DWORD ConnectivityMonitor::CurrentConnectivity() {
  std::vector<Details::RouteEntry> routes;
  if (!DumpRoutes(routes)) return NLM_CONNECTIVITY_DISCONNECTED;
  return Details::ConnectivityFromRoutes(routes);
}

// Only Start reads the switch; monitors already running keep reporting.
void ConnectivityMonitor::SetEnabled(bool enabled) { g_enabled = enabled; }

}  // namespace Platform
