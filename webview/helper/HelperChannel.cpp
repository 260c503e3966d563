/*
 * Starts a helper process on one end of a socket pair and exchanges framed JSON with it. Send
 * writes requests from the calling thread, while a reader thread cuts incoming bytes into frames
 * and posts each valid report through m_post. When reading ends, that thread marks the channel
 * gone, waits for the process and posts a null report last. The destructor shuts the socket down
 * to stop the reader before closing it.
 */
#include "webview/helper/HelperChannel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/json.h>

#include "Platform/WebView/ThreadPost.h"
#include "pipe/PipeFrame.h"
#include "webview/helper/HelperProtocol.h"

extern char** environ;

namespace WebViewHelper {

std::shared_ptr<HelperChannel> HelperChannel::Start(const std::string& program,
                                                    std::shared_ptr<Platform::WebView::ThreadPost> post) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
  // The child's end must not already be descriptor 3, or dup2 would keep
  // its close-on-exec flag.
  if (pair[1] == kHelperSocketFd) {
    const int moved = ::fcntl(pair[1], F_DUPFD_CLOEXEC, kHelperSocketFd + 1);
    ::close(pair[1]);
    pair[1] = moved;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 leaves the copy at descriptor 3 without close-on-exec, so it survives the exec. It must
  // precede the closefrom action, which closes everything from 4 up, including the original.
  posix_spawn_file_actions_adddup2(&actions, pair[1], kHelperSocketFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kHelperSocketFd + 1);
  std::string name = program;
  char* argv[] = {name.data(), nullptr};
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (failed != 0) {
    ::close(pair[0]);
    return nullptr;
  }
  std::shared_ptr<HelperChannel> channel(new HelperChannel(pair[0], pid, std::move(post)));
  // The thread gets a bare pointer on purpose: a shared one would keep the channel alive, and the
  // destructor that ends the thread would never run.
  channel->m_reader = std::thread([raw = channel.get()] { raw->Read(); });
  return channel;
}

HelperChannel::HelperChannel(int fd, pid_t pid, std::shared_ptr<Platform::WebView::ThreadPost> post)
    : m_fd(fd), m_pid(pid), m_post(std::move(post)), m_receiver(std::make_shared<Receiver>()) {}

HelperChannel::~HelperChannel() {
  // The helper ends when its end of the socket reads end of file.
  ::shutdown(m_fd, SHUT_RDWR);
  // The shutdown above wakes a blocked recv. Closing waits for the join, so the reader cannot
  // touch a descriptor number that has been reused.
  if (m_reader.joinable()) m_reader.join();
  ::close(m_fd);
}

void HelperChannel::SetReceiver(Receiver receiver) { *m_receiver = std::move(receiver); }

bool HelperChannel::Send(const Json::Value& request) {
  if (m_gone.load()) return false;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  const std::string text = Json::writeString(builder, request);
  const auto frame = OrbPipe::BuildFrame(reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT32>(text.size()),
                                         OrbPipe::kFrameKindData, kHelperFrameCommand, OrbPipe::CurrentTimeMs(),
                                         nullptr, false);
  // Held for the whole loop, since a frame may take several sends and frames from two threads must
  // not mix.
  std::lock_guard lock(m_sendLock);
  std::size_t sent = 0;
  while (sent < frame.size()) {
    // MSG_NOSIGNAL turns a write to an ended helper into an error return instead of a SIGPIPE that
    // could end this process.
    const ssize_t n = ::send(m_fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void HelperChannel::Deliver(std::shared_ptr<Json::Value> report) {
  // A weak pointer, so a report still queued when the channel is destroyed is dropped.
  std::weak_ptr<Receiver> receiver = m_receiver;
  m_post->Post([receiver, report] {
    if (auto locked = receiver.lock(); locked && *locked) (*locked)(report.get());
  });
}

void HelperChannel::Read() {
  OrbPipe::FrameBuffer frames;
  BYTE chunk[65536];
  for (;;) {
    const ssize_t got = ::recv(m_fd, chunk, sizeof(chunk), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    frames.Append(chunk, static_cast<std::size_t>(got));
    OrbPipe::PipeFrameHeader header;
    std::span<const BYTE> payload;
    OrbPipe::FrameBuffer::Cut cut;
    // One recv can bring several frames or part of one; an incomplete frame stays buffered for the
    // next round.
    while ((cut = frames.Front(header, payload)) == OrbPipe::FrameBuffer::Cut::kFrame) {
      auto report = std::make_shared<Json::Value>();
      Json::CharReaderBuilder builder;
      std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      const char* begin = reinterpret_cast<const char*>(payload.data());
      std::string errors;
      const bool parsed = header.command == kHelperFrameCommand &&
                          reader->parse(begin, begin + payload.size(), report.get(), &errors) && report->isObject();
      // Popped only after parsing, because the payload is a view into the buffer. Frames that fail
      // the test are skipped without ending the connection.
      frames.PopFront();
      if (parsed) Deliver(std::move(report));
    }
    if (cut == OrbPipe::FrameBuffer::Cut::kTooLong) break;
  }
  // Set before the wait in Reap, so Send fails at once.
  m_gone.store(true);
  ::shutdown(m_fd, SHUT_RDWR);
  Reap();
  Deliver(nullptr);
}

// After end of file the helper is ending, or is stuck: it gets a few
// seconds, then is killed.
void HelperChannel::Reap() {
  // A pidfd makes the wait for exit pollable with a time limit, which waitpid lacks. If none can
  // be opened, the helper is killed right away.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
  if (pidfd >= 0) {
    pollfd waiter{pidfd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&waiter, 1, 5000);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) ::kill(m_pid, SIGKILL);
    ::close(pidfd);
  } else {
    ::kill(m_pid, SIGKILL);
  }
  int status = 0;
  // Collects the exit status; otherwise the ended helper would remain as a zombie.
  while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace WebViewHelper
