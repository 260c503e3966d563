#include "Platform/Pipe/PipeEngine.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Pipe/PipeHandshake.h"
#include "Platform/Pipe/PipeListener.h"
#include "Platform/Pipe/PipeObject.h"
#include "Platform/Pipe/PipePeer.h"
#include "Platform/Sync/EventFd.h"

namespace Platform::PipeDetail {
namespace {

using Clock = std::chrono::steady_clock;

// The process-wide I/O thread: listeners, handshakes and pending operations.
class Engine {
 public:
  static Engine& Get() {
    static Engine* engine = new Engine;  // never destroyed: pipes may outlive statics
    return *engine;
  }

  void AddListener(const std::shared_ptr<Listener>& l) {
    {
      std::lock_guard<std::mutex> guard(m_);
      listeners_.push_back(l);
    }
    Wake();
  }

  void Watch(const std::shared_ptr<PipeObject>& p) {
    {
      std::lock_guard<std::mutex> guard(m_);
      pipes_.push_back(p);
    }
    Wake();
  }

  void Wake() { Detail::RaiseEventFd(wakeFd_); }

 private:
  struct Shake {
    int fd;
    std::weak_ptr<Listener> listener;
    Clock::time_point deadline;
    PeerPin peer;
  };

  // A client's question whether an instance is free, answered once one is
  // (WaitNamedPipeW); it gives up by closing its end.
  struct Parked {
    int fd;
    std::weak_ptr<Listener> listener;
    uid_t uid;
  };

  Engine() : wakeFd_(Detail::NewEventFd()) { std::thread([this] { Run(); }).detach(); }

  void Run();
  void Accept(const std::shared_ptr<Listener>& l);
  void Answer(Shake& s, char hello);
  // Connections of the user still in their handshake or parked.
  int PendingOf(uid_t uid) const;
  // Closes a descriptor of the engine's; the listeners may accept again.
  void CloseOwn(int fd);
  // Answers the parked questions whose pipe has a free instance now.
  // The first `polled` of them were polled as fds[first...].
  void AnswerParked(const std::vector<pollfd>& fds, std::size_t first, std::size_t polled);

  std::mutex m_;
  int wakeFd_;
  std::vector<std::weak_ptr<Listener>> listeners_;
  std::vector<std::weak_ptr<PipeObject>> pipes_;
  std::vector<Shake> shakes_;  // touched by the I/O thread only
  std::vector<Parked> parked_;  // likewise
  // Set when accept found no descriptor to spare: listeners rest until
  // then, or until the engine closes one of its own.
  std::optional<Clock::time_point> restUntil_;  // likewise
};

int Engine::PendingOf(uid_t uid) const {
  int count = 0;
  for (const Shake& s : shakes_) count += s.peer.Uid() == uid;
  for (const Parked& p : parked_) count += p.uid == uid;
  return count;
}

void Engine::CloseOwn(int fd) {
  ::close(fd);
  restUntil_.reset();
}

void Engine::AnswerParked(const std::vector<pollfd>& fds, std::size_t first, std::size_t polled) {
  std::vector<Parked> keep;
  for (std::size_t k = 0; k < parked_.size(); ++k) {
    Parked& p = parked_[k];
    auto l = p.listener.lock();
    // Readable: the client went away (or broke the protocol).
    bool done = !l || (k < polled && fds[first + k].revents);
    if (!done) {
      for (auto& instance : l->LiveInstances()) {
        if (!instance->IsFree()) continue;
        SendByte(p.fd, kAnswerAccepted);
        done = true;
        break;
      }
    }
    if (done) CloseOwn(p.fd);
    else keep.push_back(p);
  }
  parked_.swap(keep);
}

void Engine::Run() {
  for (;;) {
    // Listeners are held only while handled, so the last instance's close
    // removes the socket file at once.
    std::vector<std::pair<std::weak_ptr<Listener>, int>> listeners;
    std::vector<std::shared_ptr<PipeObject>> watched;
    std::vector<pollfd> pipeFds;
    {
      std::lock_guard<std::mutex> guard(m_);
      for (auto it = listeners_.begin(); it != listeners_.end();) {
        if (auto l = it->lock()) {
          listeners.emplace_back(l, l->fd);
          ++it;
        } else {
          it = listeners_.erase(it);
        }
      }
      // Pipes without pending operations leave the list (the pipe locks are
      // taken inside the engine's lock, never the other way round).
      for (auto it = pipes_.begin(); it != pipes_.end();) {
        auto p = it->lock();
        short events = 0;
        const int fd = p ? p->WatchedFd(events) : -1;
        if (fd < 0) {
          it = pipes_.erase(it);
          continue;
        }
        pipeFds.push_back({fd, events, 0});
        watched.push_back(std::move(p));
        ++it;
      }
    }
    const auto start = Clock::now();
    if (restUntil_ && start >= *restUntil_) restUntil_.reset();
    std::vector<pollfd> fds;
    fds.push_back({wakeFd_, POLLIN, 0});
    // A resting listener is not polled (its queue would wake the thread
    // at once, again and again); its slot stays, without events.
    for (auto& l : listeners) fds.push_back({restUntil_ ? -1 : l.second, POLLIN, 0});
    for (auto& s : shakes_) fds.push_back({s.fd, POLLIN, 0});
    // Accept() below adds handshakes that were not polled.
    const std::size_t shakeCount = shakes_.size();
    const std::size_t parkedFirst = fds.size();
    for (auto& p : parked_) fds.push_back({p.fd, POLLIN, 0});
    const std::size_t parkedCount = parked_.size();
    fds.insert(fds.end(), pipeFds.begin(), pipeFds.end());
    int timeout = -1;
    const auto now = Clock::now();
    std::vector<Clock::time_point> deadlines;
    for (auto& s : shakes_) deadlines.push_back(s.deadline);
    if (restUntil_) deadlines.push_back(*restUntil_);
    for (const auto& deadline : deadlines) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      int t = left < 0 ? 0 : static_cast<int>(left) + 1;
      if (timeout < 0 || t < timeout) timeout = t;
    }
    int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno != EINTR) {
      // The set could not be waited on (no memory, too many descriptors):
      // the wake-up event alone is, until the next change or deadline.
      pollfd wake{wakeFd_, POLLIN, 0};
      ::poll(&wake, 1, timeout);
      Detail::DrainEventFd(wakeFd_);
      continue;
    }
    if (fds[0].revents) Detail::DrainEventFd(wakeFd_);

    std::size_t i = 1;
    for (auto& l : listeners) {
      if (!fds[i++].revents) continue;
      if (auto listener = l.first.lock()) Accept(listener);
    }
    const auto later = Clock::now();
    std::vector<Shake> keep;
    for (std::size_t k = 0; k < shakeCount; ++k) {
      Shake& s = shakes_[k];
      const short rev = fds[i++].revents;
      if (rev) {
        char hello = 0;
        ssize_t n = ::recv(s.fd, &hello, 1, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
          keep.push_back(std::move(s));
          continue;
        }
        Answer(s, n == 1 ? hello : 0);
      } else if (later >= s.deadline) {
        CloseOwn(s.fd);
      } else {
        keep.push_back(std::move(s));
      }
    }
    // Accept() may have added handshakes after the polled ones.
    for (std::size_t k = shakeCount; k < shakes_.size(); ++k) keep.push_back(std::move(shakes_[k]));
    shakes_.swap(keep);
    i += parkedCount;
    for (auto& p : watched) {
      if (fds[i++].revents) p->Drive();
    }
    // Every wake-up may have freed an instance (ConnectNamedPipe,
    // DisconnectNamedPipe and a new instance wake the thread).
    AnswerParked(fds, parkedFirst, parkedCount);
  }
}

void Engine::Accept(const std::shared_ptr<Listener>& l) {
  for (;;) {
    int fd = ::accept4(l->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        restUntil_ = Clock::now() + std::chrono::milliseconds(kNoDescriptorRestMs);
      return;
    }
    // The peer is pinned now, before it could hand its end to another
    // process or run another program.
    PeerPin peer(fd);
    // One user's flood of connections that never finish their handshake
    // must not take the descriptors every other user's clients need.
    if (!peer.Valid() || PendingOf(peer.Uid()) >= kMaxPendingPerUser) {
      CloseOwn(fd);
      continue;
    }
    Shake s{fd, l, Clock::now() + std::chrono::milliseconds(kHandshakeMs), std::move(peer)};
    // The client sends its hello with the connect: mostly it is here already.
    char hello = 0;
    const ssize_t n = ::recv(fd, &hello, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      shakes_.push_back(std::move(s));
      continue;
    }
    Answer(s, n == 1 ? hello : 0);
  }
}

void Engine::Answer(Shake& s, char hello) {
  auto l = s.listener.lock();
  if (!l || (hello != kHelloConnect && hello != kHelloQuery)) {
    CloseOwn(s.fd);
    return;
  }
  if (l->perUser && s.peer.Uid() != ::geteuid()) {
    SendByte(s.fd, kAnswerRefused);
    CloseOwn(s.fd);
    return;
  }
  auto instances = l->LiveInstances();
  if (hello == kHelloQuery) {
    bool free = false;
    for (auto& p : instances) free = free || p->IsFree();
    if (!free) {
      parked_.push_back({s.fd, s.listener, s.peer.Uid()});
      return;
    }
    SendByte(s.fd, kAnswerAccepted);
    CloseOwn(s.fd);
    return;
  }
  // Instances waiting in ConnectNamedPipe first, then any listening one.
  std::shared_ptr<PipeObject> chosen;
  for (auto& p : instances) {
    if (p->IsFree() && p->HasPendingConnect()) {
      chosen = p;
      break;
    }
  }
  if (!chosen) {
    for (auto& p : instances) {
      if (p->IsFree()) {
        chosen = p;
        break;
      }
    }
  }
  if (!chosen) {
    SendByte(s.fd, kAnswerBusy);
    CloseOwn(s.fd);
    return;
  }
  if (!chosen->TakeClient(s.fd, s.peer)) {
    SendByte(s.fd, kAnswerBusy);
    CloseOwn(s.fd);
  }
}

}  // namespace

void EngineAddListener(const std::shared_ptr<Listener>& listener) { Engine::Get().AddListener(listener); }

void EngineWatch(const std::shared_ptr<PipeObject>& pipe) { Engine::Get().Watch(pipe); }

void EngineWake() { Engine::Get().Wake(); }

}  // namespace Platform::PipeDetail
